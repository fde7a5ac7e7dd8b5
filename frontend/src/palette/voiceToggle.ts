// Ctrl+M: opens the palette when it is closed, then starts or stops dictation.
import { nextTick } from 'vue'
import { shellState } from '../shell/shell'
import { startPaletteVoice, stopPaletteVoice, voiceStore } from '../services/voice'

export async function toggleVoiceFromShortcut(): Promise<void> {
  if (!shellState.paletteOpen) {
    shellState.paletteOpen = true
    await nextTick()
  }
  if (voiceStore.source === 'palette' && voiceStore.state === 'recording') await stopPaletteVoice()
  else await startPaletteVoice()
}
