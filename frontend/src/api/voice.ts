// Dictation: the native voice commands the views send.
import { invoke } from '../bridge/invoke'

export const voiceApi = {
  stop: () => invoke('voice_stop'),
}
