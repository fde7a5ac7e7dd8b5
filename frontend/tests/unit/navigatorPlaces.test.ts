import { describe, expect, it } from 'vitest'
import { driveLabel, usedPercent, userFolderList } from '../../src/navigator/places'

describe('guide places', () => {
  it.each([
    [{ letter: 'USB', label: 'USB', kind: 'removable' }, 'navigator.driveRemovable', { letter: 'USB' }],
    [{ letter: 'team', label: '', kind: 'remote' }, 'navigator.driveNetwork', { letter: 'team' }],
    [{ letter: 'cdrom', label: 'cdrom', kind: 'cdrom' }, 'navigator.driveCdrom', { letter: 'cdrom' }],
    [{ letter: 'tmp', label: 'tmp', kind: 'ramdisk' }, 'navigator.driveRamdisk', { letter: 'tmp' }],
    [{ letter: '/', label: '/', kind: 'fixed' }, 'navigator.driveLocal', { letter: '/' }],
    [{ letter: 'x', label: 'x', kind: 'unknown' }, 'navigator.driveLocal', { letter: 'x' }],
    // a name of its own wins over the kind
    [{ letter: 'sdb1', label: 'Backup', kind: 'removable' }, 'navigator.driveNamed', { label: 'Backup', letter: 'sdb1' }],
  ])('volume %j is labelled %s', (d, key, params) => expect(driveLabel({ path: '/v', ...d })).toEqual({ key, params }))

  it('the used share is known only with a total size, and stays within 0..100', () => {
    expect(usedPercent(undefined)).toBeNull()
    expect(usedPercent({ freeBytes: 0, totalBytes: 0 })).toBeNull()
    expect(usedPercent({ freeBytes: 42, totalBytes: 256 })).toBe(83.6)
    expect(usedPercent({ freeBytes: 300, totalBytes: 256 })).toBe(0)
    expect(usedPercent({ freeBytes: 0, totalBytes: 256 })).toBe(100)
  })

  it('user folders come in the guide order, only those present', () => {
    expect(userFolderList({ videos: '/h/Videos', home: '/h', music: null, desktop: '', documents: '/h/Documents', onedrive: '/h/OneDrive' })).toEqual([
      { key: 'home', path: '/h' },
      { key: 'documents', path: '/h/Documents' },
      { key: 'videos', path: '/h/Videos' },
    ])
    expect(userFolderList(null)).toEqual([])
  })
})
