// Feature packs: the extension host's records and one function per native command.
import { invoke } from '../bridge/invoke'

export interface PackStatus {
  id: string
  name: string
  version: string
  state: string
  permissions?: string[]
  installPath: string
  lastError: string | null
}

export interface InstallablePack {
  packId: string
  name: string
  version: string
  installed: boolean
  installedVersion?: string | null
}

/** An install's answer: a refusal is `success: false` with its text, not a rejection. */
export interface InstallAnswer {
  success?: boolean
  error?: string | null
  pack?: { id?: string } | null
}

export const extensionHostApi = {
  status: () => invoke<{ apiVersion?: string }>('extension_host_status'),
  listPacks: () => invoke<PackStatus[]>('extension_host_list_packs'),
  listInstallable: () => invoke<InstallablePack[]>('extension_host_list_installable'),
  installPack: (sourcePath: string) => invoke<InstallAnswer>('extension_host_install_pack', { sourcePath }),
  installPackFromFeed: (packId: string) => invoke<InstallAnswer>('extension_host_install_pack_from_feed', { packId }),
  setPackEnabled: (id: string, enabled: boolean) => invoke('extension_host_set_pack_enabled', { id, enabled }),
  uninstallPack: (id: string) => invoke('extension_host_uninstall_pack', { id }),
}
