// The open toolbar menu. The toolbar's menus are shell menus: one open at a time, closed by Escape,
// a press outside and leaving the navigator (the shell's key and pointer handlers).
import { computed } from 'vue'
import { shellState } from '../shell/shell'

export type ToolbarMenu = '' | 'view' | 'sort' | 'group' | 'type' | 'drill' | 'more'
const TOOLBAR_MENU = 'navigator-toolbar:'

export const toolbarMenu = computed<ToolbarMenu>({
  get: () => (shellState.openMenu?.startsWith(TOOLBAR_MENU) ? (shellState.openMenu.slice(TOOLBAR_MENU.length) as ToolbarMenu) : ''),
  set: (m) => {
    if (m) shellState.openMenu = TOOLBAR_MENU + m
    else if (shellState.openMenu?.startsWith(TOOLBAR_MENU)) shellState.openMenu = null
  },
})
