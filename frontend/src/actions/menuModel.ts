// The item menu as data: what it offers for an entry or for a pane's background.
import { canExtract, editorsFor, type EditorRow } from './rules'

export interface MenuItem {
  id: string
  labelKey?: string
  label?: string
  labelParams?: Record<string, unknown>
  enabled: boolean
  icon?: string
  danger?: boolean
  checked?: boolean
  separatorBefore?: boolean
  children?: MenuItem[]
  terminalId?: string | null
  elevated?: boolean
  ideId?: string
}

export interface TerminalRow {
  id: string
  name: string
  available?: boolean
  supportsElevation?: boolean
}

export interface MenuInput {
  entry: { name: string; path: string; isDir: boolean } | null
  clipboardHasPaths: boolean
  templates: { extension: string; label: string }[]
  workGroups: { id: string; name: string; isDefault?: boolean }[]
  editors: EditorRow[]
  terminals: TerminalRow[]
  isFavorite: boolean
  nativeOpenWith: boolean
  nativeContextMenu: boolean
  view: { sortColumn: string; sortDirection: string; groupBy: string; groupDirection: string }
  defaultGroupName: string
}

const item = (id: string, labelKey: string, extra: Partial<MenuItem> = {}): MenuItem => ({ id, labelKey, enabled: true, ...extra })

export function quickActions(input: MenuInput): MenuItem[] {
  const onEntry = !!input.entry
  return [
    item('cut', 'fileActions.menu.cut', { icon: 'cut', enabled: onEntry }),
    item('copy', 'fileActions.menu.copy', { icon: 'copy', enabled: onEntry }),
    item('paste', 'fileActions.menu.paste', { icon: 'paste', enabled: input.clipboardHasPaths }),
    item('rename', 'fileActions.menu.rename', { icon: 'rename', enabled: onEntry }),
    item('copyPath', 'fileActions.menu.copyPath', { icon: 'link', enabled: onEntry }),
  ]
}

/** The shortcut function each quick action shows in its tooltip. */
export const QUICK_SHORTCUTS: Record<string, string> = {
  cut: 'navigator.cut',
  copy: 'navigator.copy',
  paste: 'navigator.paste',
  rename: 'navigator.rename',
  copyPath: 'navigator.copyPath',
}

function newItems(input: MenuInput, separatorBefore: boolean): MenuItem[] {
  const templates = input.templates.map((tp, i) => item(`template:${i}`, '', { label: tp.label }))
  return [
    item('newFolder', 'fileActions.menu.newFolder', { separatorBefore }),
    item('newFile', 'fileActions.menu.newFile', templates.length ? { children: [...templates, item('newFileCustom', 'fileActions.menu.customName', { separatorBefore: true })] } : {}),
  ]
}

export function menuItems(input: MenuInput): MenuItem[] {
  const e = input.entry
  if (!e) {
    const v = input.view
    const sort = ['name', 'modified', 'type', 'size'].map((c) => item(`sortColumn:${c}`, `fileActions.menu.col.${c}`, { checked: v.sortColumn === c }))
    const group = ['none', 'name', 'modified', 'type', 'size'].map((c) => item(`groupBy:${c}`, `fileActions.menu.group.${c}`, { checked: v.groupBy === c }))
    const dirs = (prefix: string, current: string) => [
      item(`${prefix}:asc`, 'fileActions.menu.ascending', { checked: current === 'asc', separatorBefore: true }),
      item(`${prefix}:desc`, 'fileActions.menu.descending', { checked: current === 'desc' }),
    ]
    return [
      item('sortBy', 'fileActions.menu.sortBy', { children: [...sort, ...dirs('sortDirection', v.sortDirection)] }),
      item('groupByMenu', 'fileActions.menu.groupBy', { children: [...group, ...dirs('groupDirection', v.groupDirection)] }),
      ...newItems(input, true),
    ]
  }
  const editors = editorsFor(input.editors, e.isDir, e.name).map((x, i) => item(`ide:${x.id}`, '', { label: x.name, ideId: x.id, separatorBefore: i === 0 }))
  const openWith: MenuItem[] = e.isDir
    ? [item('openTab', 'fileActions.menu.openTab'), ...editors, ...(input.nativeOpenWith ? [item('revealFolder', 'fileActions.menu.openInFileManager', { separatorBefore: true })] : [])]
    : [item('openDefault', 'fileActions.menu.systemDefault'), ...(input.nativeOpenWith ? [item('chooseApp', 'fileActions.menu.chooseApp')] : []), ...editors]
  const available = input.terminals.filter((x) => x.available !== false)
  const terminals: MenuItem[] = available.length
    ? available.flatMap((x) => [
        item(`terminal:${x.id}`, '', { label: x.name, terminalId: x.id, elevated: false }),
        ...(x.supportsElevation === false ? [] : [item(`terminalAdmin:${x.id}`, 'fileActions.menu.admin', { labelParams: { name: x.name }, terminalId: x.id, elevated: true })]),
      ])
    : [item('terminalDefault', 'fileActions.menu.defaultTerminal', { terminalId: null, elevated: false })]
  const groups = input.workGroups.length
    ? input.workGroups.map((g) => item(`workGroup:${g.id}`, '', { label: g.isDefault ? input.defaultGroupName : g.name }))
    : [item('noWorkGroups', 'fileActions.menu.noWorkGroups', { enabled: false })]
  const out: MenuItem[] = [item('openWith', 'fileActions.menu.openWith', { children: openWith, enabled: openWith.length > 0 })]
  if (e.isDir) out.push(item('secondPane', 'fileActions.menu.secondPane'))
  out.push(item('terminal', 'fileActions.menu.terminal', { children: terminals }))
  out.push(item('favorite', input.isFavorite ? 'fileActions.menu.removeFavorite' : 'fileActions.menu.addFavorite'))
  if (e.isDir) {
    out.push(item('workGroup', 'fileActions.menu.addToWorkGroup', { children: groups }))
    out.push(item('skill', 'fileActions.menu.addSkill'))
  }
  if (input.nativeContextMenu) out.push(item('systemMenu', 'fileActions.menu.systemMenu'))
  out.push(...newItems(input, true))
  out.push(item('compress', 'fileActions.menu.compress', { separatorBefore: true }))
  out.push(item('extract', 'fileActions.menu.extract', { enabled: canExtract(e.isDir, e.name) }))
  out.push(item('copyLink', 'fileActions.menu.copyLink'))
  out.push(item('properties', 'fileActions.menu.properties'))
  out.push(item('delete', 'fileActions.menu.delete', { danger: true, separatorBefore: true }))
  return out
}

/** Where a menu of this size goes so that it stays `margin` px inside the window. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number, margin = 8): { left: number; top: number } {
  const left = Math.max(margin, Math.min(x, winW - w - margin))
  const top = Math.max(margin, Math.min(y, winH - h - margin))
  return { left, top }
}
