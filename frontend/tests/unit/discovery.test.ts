import { describe, expect, it } from 'vitest'
import {
  backupStatusText,
  blacklistLines,
  cardFor,
  fallbackChange,
  parentOf,
  primaryEngineName,
  primaryStatusText,
  resultEngineName,
  type DiscoveryStatus,
} from '../../src/views/DiscoveryView/discovery'

const tr = (key: string, params?: Record<string, unknown>) => (params ? `${key} ${JSON.stringify(params)}` : key)
const status = (over: Partial<DiscoveryStatus> = {}): DiscoveryStatus => ({
  activeEngine: 'spotlight',
  everythingAvailable: true,
  estimatedItemCount: null,
  fallbackEnabled: false,
  blacklist: [],
  ...over,
})

describe('discovery view texts', () => {
  it.each([
    [status(), undefined, 'discovery.engines.spotlight'],
    [status({ activeEngine: 'fallback' }), 'spotlight', 'discovery.engines.everything'],
    [status({ activeEngine: 'everything' }), 'spotlight', 'discovery.engines.everything'],
    [null, 'spotlight', 'discovery.engines.spotlight'],
    [null, 'locate', 'discovery.engines.spotlight'],
    [null, 'everything', 'discovery.engines.everything'],
    [null, undefined, 'discovery.engines.everything'],
  ])('primary engine of %j on platform %s', (s, engine, key) => {
    expect(primaryEngineName(s, engine, tr)).toBe(key)
  })

  it('states the primary and backup engines', () => {
    expect(primaryStatusText(status({ everythingAvailable: false, estimatedItemCount: 9 }), tr)).toBe('discovery.everythingOffline')
    expect(primaryStatusText(status({ estimatedItemCount: 0 }), tr)).toBe('discovery.everythingReadyCount {"count":0}')
    expect(primaryStatusText(status(), tr)).toBe('discovery.everythingReady')
    expect(backupStatusText(status(), 'X', tr)).toBe('discovery.fallbackOff {"engine":"X"}')
    expect(backupStatusText(status({ fallbackEnabled: true }), 'X', tr)).toBe('discovery.fallbackStandby {"engine":"X"}')
    expect(backupStatusText(status({ fallbackEnabled: true, activeEngine: 'fallback' }), 'X', tr)).toBe('discovery.fallbackActive {"engine":"X"}')
  })

  it.each([
    [undefined, 'discovery.engines.unavailable'],
    [null, 'discovery.engines.unavailable'],
    ['unavailable', 'discovery.engines.unavailable'],
    ['fallback', 'discovery.engines.fallback'],
    ['spotlight', 'discovery.engines.spotlight'],
    ['other', 'other'],
  ])('names the answering engine %s', (engine, text) => {
    expect(resultEngineName(engine, tr)).toBe(text)
  })
})

describe('discovery view rules', () => {
  it('sends trimmed non-empty exclusion lines', () => {
    expect(blacklistLines('')).toEqual([])
    expect(blacklistLines('  /a/b  \r\n\n   \n/c\n')).toEqual(['/a/b', '/c'])
  })

  it('changes the fallback only when the card asks for another value', () => {
    expect(fallbackChange(null, 'fallback')).toBeNull()
    expect(fallbackChange(status(), 'everything')).toBeNull()
    expect(fallbackChange(status(), 'fallback')).toBe(true)
    expect(fallbackChange(status({ fallbackEnabled: true }), 'everything')).toBe(false)
    expect(cardFor(status({ activeEngine: 'fallback' }))).toBe('fallback')
    expect(cardFor(status({ activeEngine: 'unavailable' }))).toBe('everything')
  })

  it.each([
    ['/home/u/a.txt', '/home/u'],
    ['/a.txt', '/'],
    ['/home/u/dir/', '/home/u'],
    ['/', '/'],
  ])('the parent of %s is %s', (p, parent) => expect(parentOf(p)).toBe(parent))
})
