// The shell's own boot page: proves the bridge end to end until the real
// front end is embedded.
const vlr = window.__VLR__
const $ = (id) => document.getElementById(id)
window.__VLR_BOOTED__ = true

async function call(name, args = {}) {
  return JSON.parse(await vlr.invoke(name, JSON.stringify(args)))
}

vlr.listen('app-update:tray-check', (payload) => {
  $('event').textContent = 'app-update:tray-check ' + payload
})
vlr.listen('window:close-requested', () => {
  call('app_quit').catch(() => vlr.invoke('plugin:window|hide', '{}'))
})

$('tb-min').addEventListener('click', () => vlr.invoke('plugin:window|minimize', '{}'))
$('tb-max').addEventListener('click', () => vlr.invoke('plugin:window|toggle_maximize', '{}'))
$('tb-close').addEventListener('click', () => vlr.invoke('plugin:window|close', '{}'))
$('titlebar').addEventListener('mousedown', (e) => {
  if (e.button === 0 && e.target.id === 'titlebar') vlr.invoke('plugin:window|start_dragging', '{}')
})

call('perf_baseline_enabled')
  .then((v) => { $('answer').textContent = String(v) })
  .catch((e) => { $('answer').textContent = 'error: ' + e.message })

call('vlr_startup_should_reveal')
  .then((reveal) => (reveal ? call('vlr_reveal_main_window') : null))
  .catch((e) => console.error(e))
