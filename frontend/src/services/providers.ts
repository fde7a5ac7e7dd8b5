// Provider warm-up: shared by the views that show providers.
import { reactive } from 'vue'
import { errorText, invoke } from '../bridge/invoke'
import { singleFlight } from './singleFlight'

export const providerWarmState = reactive({
  gateway: null as unknown,
  backends: null as unknown,
  root: null as unknown,
  error: '' as string,
})

const flight = singleFlight(async () => {
  try {
    const [gateway, backends] = await Promise.all([invoke('provider_gateway_status'), invoke('provider_backends')])
    providerWarmState.gateway = gateway
    providerWarmState.backends = backends
    providerWarmState.root = await invoke('provider_list', { uri: 'dorq://root' })
    await invoke('provider_preload')
    providerWarmState.error = ''
    return true
  } catch (err) {
    providerWarmState.error = errorText(err)
    throw err
  }
})

/** Warms the provider store once; `force` asks everything again. */
export function warmUpProviders(force = false): Promise<boolean> {
  if (force) flight.forget()
  return flight.get().catch(() => false)
}
