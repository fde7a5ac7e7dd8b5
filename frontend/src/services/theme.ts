import { densityOf, themeOf } from './settings'

export function applyTheme(value: unknown, root: HTMLElement = document.documentElement): void {
  const theme = themeOf(value)
  if (theme === 'system') {
    root.removeAttribute('data-theme')
    root.style.removeProperty('color-scheme')
  } else {
    root.setAttribute('data-theme', theme)
    root.style.setProperty('color-scheme', theme)
  }
}

export function applyDensity(value: unknown, root: HTMLElement = document.documentElement): void {
  if (densityOf(value) === 'compact') root.setAttribute('data-list-density', 'compact')
  else root.removeAttribute('data-list-density')
}
