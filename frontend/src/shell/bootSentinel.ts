// The boot document carries a hidden title-bar sentinel for frame plug-ins that inject a
// title-bar script before the application mounts. It goes away before the shell mounts.
export const FRAME_MARKER = 'data-vlr-frame-titlebar'

export function removeBootSentinel(doc: Document = document): void {
  doc.getElementById('vlr-frame-boot')?.remove()
  for (const el of Array.from(doc.querySelectorAll<HTMLElement>(`[${FRAME_MARKER}]`))) {
    if (el.classList.contains('vlr-titlebar')) continue
    if (getComputedStyle(el).position === 'fixed') el.remove()
  }
}
