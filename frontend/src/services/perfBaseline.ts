// Performance-baseline run: start-up marks, a tab-switch timing and the recorded spans,
// reported line by line to the native side, which then quits.
import { activateTabGroup, closeTabGroup, navigatorStore, openTab } from '../navigator/store'
import { mark, recordedSpans, startRecordingSpans, startupMarks } from './marks'

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

async function waitFor(cond: () => boolean, limitMs = 20_000): Promise<boolean> {
  const start = Date.now()
  while (!cond()) {
    if (Date.now() - start >= limitMs) return false
    await sleep(50)
  }
  return true
}

export function median(samples: number[]): number {
  const s = [...samples].sort((a, b) => a - b)
  if (!s.length) return 0
  const mid = Math.floor(s.length / 2)
  const m = s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2
  return Math.round(m * 10) / 10
}

export async function runPerfBaseline(invoke: Invoke): Promise<void> {
  let enabled = false
  try {
    enabled = (await invoke<boolean>('perf_baseline_enabled')) === true
  } catch {
    return
  }
  if (!enabled) return
  startRecordingSpans()
  const report = (line: string) => invoke('perf_baseline_report', { line }).catch(() => undefined)

  if (await waitFor(() => !!navigatorStore.currentPath)) {
    const path = navigatorStore.currentPath
    const ready = await waitFor(() => navigatorStore.currentPath === path && !navigatorStore.loading)
    if (ready) mark('first_listing_ready')
  }
  const marks: Record<string, number> = {}
  for (const m of startupMarks) marks[m.label] = Math.round(m.ms * 10) / 10
  await report(`s1 ${JSON.stringify(marks)}`)

  // Tab-group switch timing between the start folder and a system folder opened in a new tab.
  const candidates = ['/Applications', '/etc']
  const a = navigatorStore.currentPath
  const b = candidates.find((c) => c.toLowerCase() !== a.toLowerCase())
  if (!b) await report('s5 skipped no-candidate-path')
  else {
    const groupA = navigatorStore.openState.currentTabGroupIndex
    await openTab(b)
    const groupB = navigatorStore.openState.currentTabGroupIndex
    const ready = (p: string) => navigatorStore.currentPath === p && !navigatorStore.loading
    if (!(await waitFor(() => ready(b)))) await report(`s5 error tabB-not-ready ${b}`)
    else {
      const samples: number[] = []
      const rounds = 6
      for (let i = 0; i < rounds; i++) {
        const [group, path] = i % 2 === 0 ? [groupA, a] : [groupB, b]
        const t0 = performance.now()
        await activateTabGroup(group)
        await waitFor(() => ready(path))
        samples.push(Math.round((performance.now() - t0) * 10) / 10)
        await sleep(150)
      }
      await report(`s5 ${JSON.stringify({ tabA: a, tabB: b, rounds, samples, median: median(samples) })}`)
    }
    await closeTabGroup(groupB)
  }

  await report(`spans ${JSON.stringify(recordedSpans())}`)
  await report('done')
  await sleep(400)
  await invoke('app_quit').catch(() => undefined)
}
