// The fake bridge's work groups and project workspaces: a small in-memory model that
// answers in the native shapes, so the two views run whole flows in a plain browser.
type Args = Record<string, unknown>
interface Tab { id: string; name: string; path: string; type: string }
interface OpenState { tabGroups: Tab[][]; currentTabGroupIndex: number; currentTabIndex: number }
interface Group { id: string; name: string; isDefault: boolean; memberPaths: string[]; openState: OpenState | null }
interface Meta { schemaVersion: 1; slug: string; displayName: string; description: string; boundWorkGroupId?: string; createdAt: number; updatedAt: number }
interface Workspace { meta: Meta; members: { name: string; target: string }[]; context: string }

const ROOT = '/home/demo/.config/com.velloran.app/projects'
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T
const norm = (p: string) => {
  const t = p.trim()
  return t.length > 1 ? t.replace(/\/+$/, '') : t
}
const last = (p: string) => p.slice(p.lastIndexOf('/') + 1)
const emptyState = (): OpenState => ({ tabGroups: [], currentTabGroupIndex: 0, currentTabIndex: 0 })

export function createFakeProjects(home: string, initial?: Record<string, unknown>) {
  let seq = 1
  const newId = (prefix: string) => `${prefix}-${Date.now()}-${seq++}`
  const doc = {
    workGroups: [
      { id: 'default-work-group', name: 'Default', isDefault: true, memberPaths: [], openState: null },
      {
        id: 'work-group-example-1', name: '示例工作组一', isDefault: false, memberPaths: [home],
        openState: { tabGroups: [[{ id: 'tab-example-home', name: last(home), path: home, type: 'directory' }]], currentTabGroupIndex: 0, currentTabIndex: 0 },
      },
    ] as Group[],
    activeWorkGroupId: 'default-work-group',
    pinnedTab: null as unknown,
  }
  // A test may start from a work-group document of its own.
  if (initial) {
    const given = JSON.parse(JSON.stringify(initial)) as typeof doc
    doc.workGroups = given.workGroups
    doc.activeWorkGroupId = given.activeWorkGroupId
    doc.pinnedTab = given.pinnedTab ?? null
  }
  const description = '用于教学的示例项目，可直接改名后作为你自己的项目使用。'
  const workspaces: Workspace[] = [
    { meta: { schemaVersion: 1, slug: 'example-project-1', displayName: '我的项目一', description, boundWorkGroupId: 'work-group-example-1', createdAt: 1, updatedAt: 1 }, members: [], context: '' },
    { meta: { schemaVersion: 1, slug: 'example-project-2', displayName: '我的项目二', description, createdAt: 1, updatedAt: 1 }, members: [], context: '' },
  ]
  let order: string[] = []
  let activeSlug: string | null = null

  const group = (id: unknown) => {
    const g = doc.workGroups.find((w) => w.id === id)
    if (!g) throw new Error(`Unknown Work Group: ${String(id)}`)
    return g
  }
  const find = (slug: unknown) => {
    const w = workspaces.find((x) => x.meta.slug === String(slug ?? '').trim())
    if (!w) throw new Error('PROJECT_WORKSPACE_NOT_FOUND')
    return w
  }
  const validateBinding = (id: string) => {
    if (id === 'default-work-group') throw new Error('PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN')
    const g = doc.workGroups.find((w) => w.id === id)
    if (!g) throw new Error('PROJECT_UNKNOWN_WORK_GROUP')
    if (g.isDefault) throw new Error('PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN')
  }
  const summary = (w: Workspace) => ({ project: clone(w.meta), path: `${ROOT}/${w.meta.slug}` })
  const member = (w: Workspace, m: { name: string; target: string }) => ({
    name: m.name, junctionPath: `${ROOT}/${w.meta.slug}/members/${m.name}`, targetPath: m.target, openPath: m.target,
  })
  const index = () => ({
    schemaVersion: 1, projectsRoot: ROOT,
    activeProject: activeSlug ? { slug: activeSlug, path: `${ROOT}/${activeSlug}` } : null,
    ...(order.length ? { workspaceOrder: [...order] } : {}),
  })
  const listing = () => {
    const byName = [...workspaces].sort((a, b) => a.meta.displayName.toLowerCase().localeCompare(b.meta.displayName.toLowerCase()))
    const pos = (w: Workspace) => order.findIndex((s) => s.toLowerCase() === w.meta.slug.toLowerCase())
    const list = order.length ? byName.sort((a, b) => (pos(a) < 0 ? 1e9 : pos(a)) - (pos(b) < 0 ? 1e9 : pos(b))) : byName
    return { projectsRoot: ROOT, workspaces: list.map(summary), activeSlug }
  }
  const merge = (base: OpenState | null, members: string[]) => {
    const state = base ? clone(base) : emptyState()
    const opened: string[] = []
    for (const m of members.map(norm).filter(Boolean)) {
      if (state.tabGroups.flat().some((t) => norm(t.path) === m) || opened.includes(m)) continue
      state.tabGroups.push([{ id: newId('tab'), name: last(m), path: m, type: 'directory' }])
      opened.push(m)
    }
    return { state, opened }
  }
  const switchTo = (target: string, live: OpenState | null) => {
    const t = group(target)
    if (target === doc.activeWorkGroupId) {
      if (live) t.openState = clone(live)
      return { document: clone(doc), openStateToRestore: live, requireSavePrompt: false, relativeMemberPathsToOpen: [], notice: null }
    }
    const left = doc.workGroups.find((g) => g.id === doc.activeWorkGroupId)
    if (left) left.openState = live ? clone(live) : null
    const toOpen = t.memberPaths.filter((m) => !(left?.memberPaths ?? []).map(norm).includes(norm(m)))
    const { state, opened } = merge(t.openState, toOpen)
    doc.activeWorkGroupId = target
    t.openState = state
    return {
      document: clone(doc), openStateToRestore: clone(state), requireSavePrompt: false, relativeMemberPathsToOpen: toOpen,
      notice: opened.length ? { kind: 'hard-members-synced-into-runtime', workGroupId: target, openedMemberPaths: opened } : null,
    }
  }
  const uniqueCopy = (name: string, names: string[]) => {
    const base = name.trim() || 'Copy'
    if (!names.includes(`${base} (copy)`)) return `${base} (copy)`
    for (let k = 2; ; k++) if (!names.includes(`${base} (copy ${k})`)) return `${base} (copy ${k})`
  }
  const create = (name: string, desc: string, binding?: string) => {
    const base = name.replace(/[<>:"/\\|?*]+/g, '_') || 'project'
    let slug = base
    for (let n = 1; workspaces.some((w) => w.meta.slug === slug); n++) slug = `${base}-${n}`
    const now = Date.now()
    const w: Workspace = { meta: { schemaVersion: 1, slug, displayName: name, description: desc, createdAt: now, updatedAt: now }, members: [], context: '' }
    if (binding) w.meta.boundWorkGroupId = binding
    workspaces.push(w)
    if (order.length) order.push(slug)
    return w
  }
  const addMember = (w: Workspace, target: string, linkName?: string) => {
    const t = norm(target)
    if (!t.startsWith('/')) throw new Error('PROJECT_MEMBER_TARGET_INVALID')
    let name = (linkName ?? '').trim() || last(t)
    if (!name) throw new Error('PROJECT_MEMBER_NAME_INVALID')
    if (w.members.some((m) => m.name === name)) {
      if (linkName?.trim()) throw new Error('PROJECT_MEMBER_EXISTS')
      let n = 1
      while (w.members.some((m) => m.name === `${name}-${n}`)) n++
      name = `${name}-${n}`
    }
    const m = { name, target: t }
    w.members.push(m)
    return member(w, m)
  }

  const handlers: Record<string, (a: Args) => unknown> = {
    work_groups_get: () => clone(doc),
    work_groups_create: (a) => {
      const name = typeof a.name === 'string' && a.name.trim() ? a.name : `Work Group ${doc.workGroups.length + 1}`
      const id = newId('work-group')
      doc.workGroups.push({ id, name, isDefault: false, memberPaths: [], openState: null })
      return switchTo(id, (a.liveOpenState as OpenState) ?? null)
    },
    work_groups_silent_switch: (a) => switchTo(String(a.targetWorkGroupId), (a.liveOpenState as OpenState) ?? null),
    work_groups_rename: (a) => {
      const name = String(a.name).trim()
      if (!name) throw new Error('Work Group name must not be empty')
      group(a.workGroupId).name = name
      return clone(doc)
    },
    work_groups_copy: (a) => {
      const src = group(a.workGroupId)
      const copy: Group = { ...clone(src), id: newId('work-group'), isDefault: false, name: uniqueCopy(src.name, doc.workGroups.map((g) => g.name)) }
      doc.workGroups.push(copy)
      return [clone(doc), clone(copy)]
    },
    work_groups_delete: (a) => {
      const g = group(a.workGroupId)
      if (g.isDefault) throw new Error('DEFAULT_WORK_GROUP_FORBIDDEN')
      doc.workGroups = doc.workGroups.filter((w) => w.id !== g.id)
      if (doc.activeWorkGroupId === g.id)
        doc.activeWorkGroupId = doc.workGroups.find((w) => w.isDefault)?.id ?? doc.workGroups[0]?.id ?? 'default-work-group'
      return clone(doc)
    },
    work_groups_reorder: (a) => {
      const from = doc.workGroups.findIndex((g) => g.id === a.fromId)
      if (from < 0) throw new Error(`Unknown Work Group: ${String(a.fromId)}`)
      const to = doc.workGroups.findIndex((g) => g.id === a.toId)
      if (to < 0) throw new Error(`Unknown Work Group: ${String(a.toId)}`)
      const [moved] = doc.workGroups.splice(from, 1)
      doc.workGroups.splice(to, 0, moved)
      return clone(doc)
    },
    work_groups_add_member: (a) => {
      const g = group(a.workGroupId)
      const path = String(a.memberPath)
      g.memberPaths = [...new Set([...g.memberPaths, path].map(norm).filter(Boolean))]
      const { state, opened } = merge((a.liveOpenState as OpenState) ?? null, [path])
      g.openState = state
      const notice = opened.length ? { kind: 'hard-members-synced-into-runtime', workGroupId: g.id, openedMemberPaths: opened } : null
      return [clone(doc), clone(state), notice]
    },
    work_groups_remove_member: (a) => {
      const g = group(a.workGroupId)
      const p = norm(String(a.memberPath))
      if (!p) throw new Error('Member path must not be empty')
      if (!g.memberPaths.map(norm).includes(p)) throw new Error(`Member not found: ${p}`)
      g.memberPaths = g.memberPaths.filter((m) => norm(m) !== p)
      return clone(doc)
    },
    work_groups_save_open_state: (a) => {
      group(a.workGroupId).openState = (a.liveOpenState as OpenState) ?? null
      return clone(doc)
    },
    work_groups_save_members_from_open_state: (a) => {
      const live = (a.liveOpenState as OpenState) ?? emptyState()
      group(a.workGroupId).memberPaths = [...new Set(live.tabGroups.flat().filter((t) => t.type === 'directory').map((t) => norm(t.path)).filter(Boolean))]
      return clone(doc)
    },
    work_groups_set_pinned_tab: (a) => {
      doc.pinnedTab = a.pinned ?? null
      return clone(doc)
    },
    projects_index_get: () => index(),
    projects_root_ensure: () => index(),
    projects_index_set_active: (a) => {
      activeSlug = typeof a.slug === 'string' ? a.slug.trim() : null
      return index()
    },
    projects_workspace_list: () => listing(),
    projects_workspace_reorder: (a) => {
      const slugs = listing().workspaces.map((w) => w.project.slug)
      const from = slugs.findIndex((s) => s.toLowerCase() === String(a.fromSlug).toLowerCase())
      const to = slugs.findIndex((s) => s.toLowerCase() === String(a.toSlug).toLowerCase())
      if (from < 0 || to < 0) throw new Error('PROJECT_SLUG_INVALID')
      const [moved] = slugs.splice(from, 1)
      slugs.splice(to, 0, moved)
      order = slugs
      return listing()
    },
    projects_workspace_create: (a) => {
      const name = String(a.displayName).trim()
      if (!name) throw new Error('PROJECT_DISPLAY_NAME_EMPTY')
      if (typeof a.workGroupId === 'string') validateBinding(a.workGroupId)
      return summary(create(name, typeof a.description === 'string' ? a.description.trim() : '', a.workGroupId as string | undefined))
    },
    projects_workspace_bind_work_group: (a) => {
      if (typeof a.workGroupId === 'string') validateBinding(a.workGroupId)
      const w = find(a.slug)
      if (typeof a.workGroupId === 'string') w.meta.boundWorkGroupId = a.workGroupId
      else delete w.meta.boundWorkGroupId
      w.meta.updatedAt = Date.now()
      return summary(w)
    },
    projects_workspace_activate: (a) => {
      const w = find(a.slug)
      let silentSwitch = null
      if (w.meta.boundWorkGroupId) {
        validateBinding(w.meta.boundWorkGroupId)
        silentSwitch = switchTo(w.meta.boundWorkGroupId, (a.liveOpenState as OpenState) ?? null)
      }
      activeSlug = w.meta.slug
      return { workspace: summary(w), index: index(), silentSwitch }
    },
    projects_workspace_rename: (a) => {
      const w = find(a.slug)
      if (typeof a.displayName === 'string') {
        if (!a.displayName.trim()) throw new Error('PROJECT_DISPLAY_NAME_EMPTY')
        w.meta.displayName = a.displayName.trim()
      }
      return { workspace: summary(w), index: index() }
    },
    projects_workspace_delete: (a) => {
      const w = find(a.slug)
      workspaces.splice(workspaces.indexOf(w), 1)
      if (activeSlug === w.meta.slug) activeSlug = null
      order = order.filter((s) => s !== w.meta.slug)
      return { deletedSlug: w.meta.slug, index: index() }
    },
    projects_workspace_context_get: (a) => find(a.slug).context,
    projects_workspace_context_set: (a) => {
      if (a.expected !== undefined && a.expected !== find(a.slug).context) throw new Error('PROJECT_CONTEXT_CHANGED')
      find(a.slug).context = String(a.content)
      return null
    },
    projects_workspace_member_add: (a) => addMember(find(a.slug), String(a.targetPath), a.linkName as string | undefined),
    projects_workspace_member_list: (a) => {
      const w = find(a.slug)
      return [...w.members].sort((x, y) => (x.name.toLowerCase() < y.name.toLowerCase() ? -1 : 1)).map((m) => member(w, m))
    },
    projects_workspace_member_remove: (a) => {
      const w = find(a.slug)
      const i = w.members.findIndex((m) => m.name === String(a.name).trim())
      if (i < 0) throw new Error('PROJECT_MEMBER_NOT_FOUND')
      w.members.splice(i, 1)
      return null
    },
    projects_resolve_open_path: (a) => {
      const p = String(a.path).trim()
      if (!p) throw new Error('Path cannot be empty')
      for (const w of workspaces) for (const m of w.members) if (member(w, m).junctionPath === p) return m.target
      return norm(p)
    },
    projects_workspace_copy: (a) => {
      const src = find(a.slug)
      let copied: Group | null = null
      if (src.meta.boundWorkGroupId && doc.workGroups.some((g) => g.id === src.meta.boundWorkGroupId)) {
        copied = handlers.work_groups_copy({ workGroupId: src.meta.boundWorkGroupId }) as unknown as Group
        copied = (copied as unknown as [unknown, Group])[1]
      }
      const w = create(uniqueCopy(src.meta.displayName, workspaces.map((x) => x.meta.displayName)), src.meta.description, copied?.id)
      w.context = src.context
      const members = src.members.map((m) => addMember(w, m.target, m.name))
      return { workspace: summary(w), members, workGroups: copied ? clone(doc) : null, copiedWorkGroup: copied }
    },
    projects_workspace_promote_from_work_group: (a) => {
      validateBinding(String(a.workGroupId))
      const g = group(a.workGroupId)
      const w = create(g.name, `Promoted from Work Group ${g.name}`, g.id)
      const members = g.memberPaths.map((p) => addMember(w, p))
      activeSlug = w.meta.slug
      if (order.length && !order.includes(w.meta.slug)) order.push(w.meta.slug)
      return { workspace: summary(w), members, index: index() }
    },
  }
  return handlers
}
