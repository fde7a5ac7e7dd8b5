// Showing a task's results in the navigator. The navigator installs the way it opens a
// folder with items selected; until then nothing happens.
import type { TaskRecord } from './store'
import { parentFolder } from './store'

type Opener = (folder: string, select: string[]) => void | Promise<void>
let opener: Opener | null = null

export function setTaskResultOpener(fn: Opener | null): void {
  opener = fn
}

export async function revealTaskResult(task: TaskRecord): Promise<void> {
  if (!opener) return
  if (task.resultPaths.length) await opener(parentFolder(task.resultPaths[0]), task.resultPaths)
  else if (task.destDir) await opener(task.destDir, [])
}
