// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { cycleFocus } from '../../src/shell/focusRegions'

// The shell's layout: the tab strip lies inside the content, next to the file list.
beforeEach(() => {
  document.body.innerHTML = `
    <nav data-focus-region="sidenav"><button id="nav">Explorer</button></nav>
    <main data-focus-region="content">
      <div data-focus-region="tabstrip"><button id="tab">Home</button></div>
      <button id="back">Back</button>
      <div id="list" tabindex="0" data-focus-default></div>
    </main>
    <footer data-focus-region="statusbar"><button id="status">Refresh</button></footer>`
  // jsdom lays nothing out: every region counts as displayed
  for (const el of document.querySelectorAll<HTMLElement>('[data-focus-region]')) el.getClientRects = () => [{}] as unknown as DOMRectList
})

const focused = () => document.activeElement?.id

describe('focus regions', () => {
  it('cycle tab strip, side navigation, content, status bar and round again', () => {
    const seen: (string | undefined)[] = []
    for (let i = 0; i < 5; i++) {
      cycleFocus(false)
      seen.push(focused())
    }
    expect(seen).toEqual(['tab', 'nav', 'list', 'status', 'tab'])
  })

  it('go backwards from the focused element’s own region, the innermost one', () => {
    document.getElementById('tab')!.focus()
    cycleFocus(true)
    expect(focused()).toBe('status')
    document.getElementById('list')!.focus()
    cycleFocus(true)
    expect(focused()).toBe('nav')
  })

  it('take the first focusable element of the region itself when none is marked', () => {
    document.getElementById('list')!.removeAttribute('data-focus-default')
    document.getElementById('nav')!.focus()
    cycleFocus(false)
    expect(focused()).toBe('back')
  })
})
