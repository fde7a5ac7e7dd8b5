// Failures told only in the native half's English are said in the page's language: the
// Trash, the properties' attributes, the shortcut editor and opening with a program. Each
// table runs the same failure in several languages; the system's words never show.
import assert from 'node:assert/strict'

const HOME = '/home/demo'
const at = (page, path) => page.waitForFunction((p) => window.__VLR_DEBUG__.navigatorStore.currentPath === p && !window.__VLR_DEBUG__.navigatorStore.loading, path, { timeout: 5000 })
const item = (page, name) => page.locator(`[data-testid="nav-item"]:has([data-testid="item-name"]:text-is("${name}"))`)
const toastText = async (page) => {
  await page.locator('.vlr-toast').first().waitFor()
  return (await page.locator('.vlr-toast').allInnerTexts()).join('\n')
}
/** Nothing of the native text that names the cause, and no key left untranslated. */
async function saysNoNativeWords(page, where) {
  const body = await page.locator('body').innerText()
  assert.doesNotMatch(body, /os error|permissions of a link|Read-only file system|Permission denied|cross-device|out of range|set_permissions|Cannot restore|Launcher |exit status/, where)
  assert.doesNotMatch(body, /\b(fileActions|recycleBin|panes|settings)\.[a-zA-Z_.]+/, where)
}

const READ_ONLY = {
  en: 'The volume is read-only.',
  fr: 'Le volume est en lecture seule.',
  de: 'Der Datenträger ist schreibgeschützt.',
  ja: 'ボリュームは読み取り専用です。',
  'zh-CN': '该卷为只读。',
  'zh-TW': '此磁碟區為唯讀。',
}
const DENIED = { en: 'Access was denied.', de: 'Der Zugriff wurde verweigert.', fr: 'L’accès a été refusé.' }

export const errorTextsTests = [
  {
    name: 'errors: a Trash restore or delete refused by the system, and a listing that fails, say why in the page\'s language',
    async fn({ open }) {
      const TRASH = `${HOME}/.local/share/Trash/files`
      // restore: each answer the native half gives for a refusal, and the words it is said by
      const cases = [
        { lang: 'en', command: 'file_ops_restore', answer: { ok: false, paths: [], error: `Cannot restore ${TRASH}/cv.docx: Read-only file system (os error 30)`, errorCode: null, errorReason: 'read_only' }, want: `Could not restore: ${READ_ONLY.en}` },
        { lang: 'fr', command: 'file_ops_restore', answer: { ok: false, paths: [], error: `Cannot restore ${TRASH}/cv.docx: Read-only file system (os error 30)`, errorCode: null, errorReason: 'read_only' }, want: READ_ONLY.fr },
        { lang: 'zh-TW', command: 'file_ops_restore', answer: { ok: false, paths: [], error: `Cannot restore ${TRASH}/cv.docx: ${HOME}/Documents/cv.docx already exists`, errorCode: 'name_exists', errorParams: { name: 'cv.docx' } }, want: '「cv.docx」已存在。' },
        { lang: 'ja', command: 'file_ops_restore', answer: { ok: false, paths: [], error: `Trash item not found: ${TRASH}/cv.docx`, errorCode: 'trash_item_missing' }, want: 'この項目はもうありません' },
        { lang: 'de', command: 'file_ops_restore', answer: { ok: false, paths: [], error: `Cannot restore ${TRASH}/cv.docx: its Trash record is missing or unreadable`, errorCode: 'trash_record_missing' }, want: 'Woher dieses Objekt stammt, ist nicht bekannt' },
        // a text alone still names its cause by the system's number
        { lang: 'de', command: 'file_ops_restore', answer: { ok: false, paths: [], error: `Cannot restore ${TRASH}/cv.docx: Permission denied (os error 13)` }, want: DENIED.de },
        // a number the page has no words for is named by its number in the page's language
        { lang: 'ja', command: 'file_ops_restore', answer: { ok: false, paths: [], error: `Cannot restore ${TRASH}/cv.docx: Invalid cross-device link (os error 18)` }, want: '元に戻せませんでした: システムがエラー 18 を報告しました。' },
        { lang: 'de', command: 'file_ops_delete_permanent', answer: { ok: false, paths: [], error: `Failed to permanently delete: Numerical result out of range (os error 34)` }, want: 'Das System meldete den Fehler 34.' },
        { lang: 'zh-CN', command: 'file_ops_delete_permanent', answer: { ok: false, paths: [], error: `Failed to permanently delete: Read-only file system (os error 30)`, errorReason: 'read_only' }, want: READ_ONLY['zh-CN'] },
      ]
      const listed = [{ name: 'cv.docx', originalPath: `${HOME}/Documents/cv.docx`, recyclePath: `${TRASH}/cv.docx`, originalAddress: `${HOME}/Documents/cv.docx`, recycleAddress: `${TRASH}/cv.docx` }]
      for (const c of cases) {
        const { page } = await open('/', {
          settings: { 'core.language': c.lang, 'power.confirmBeforeDelete': false },
          caps: { trashListRestore: true },
          answers: { file_ops_recycle_list: listed, [c.command]: c.answer },
        })
        await at(page, HOME)
        await page.click('[data-testid="places-button"]')
        await page.click('[data-testid="places-trash"]')
        await page.locator('[data-testid="trash-item"]').first().click()
        if (c.command === 'file_ops_restore') await page.click('[data-testid="trash-restore"]')
        else {
          await page.click('[data-testid="trash-purge"]')
          await page.locator('.vlr-dialog button.vlr-btn--danger').click()
        }
        const text = await toastText(page)
        assert.ok(text.includes(c.want), `${c.lang} ${c.command}: ${text}`)
        await saysNoNativeWords(page, `${c.lang} ${c.command}`)
      }
      // a listing the system refuses
      const { page } = await open('/', { settings: { 'core.language': 'fr' }, caps: { trashListRestore: true }, failing: { file_ops_recycle_list: 'Permission denied (os error 13)' } })
      await at(page, HOME)
      await page.click('[data-testid="places-button"]')
      await page.click('[data-testid="places-trash"]')
      const shown = await page.locator('[data-testid="trash-error"]').innerText()
      assert.ok(shown.includes(DENIED.fr), shown)
      await saysNoNativeWords(page, 'fr listing')
    },
  },
  {
    name: 'errors: attributes the system refuses to change are said in the page\'s language, and the panel keeps what was asked',
    async fn({ open }) {
      const cases = [
        { lang: 'en', error: 'set_permissions failed: Read-only file system (os error 30)', want: `The attributes were not changed. ${READ_ONLY.en}` },
        { lang: 'fr', error: 'set_permissions failed: Read-only file system (os error 30)', want: `Les attributs n’ont pas été modifiés. ${READ_ONLY.fr}` },
        { lang: 'zh-CN', error: 'set_permissions failed: Read-only file system (os error 30)', want: `属性未更改。${READ_ONLY['zh-CN']}` },
        { lang: 'zh-TW', error: 'set_permissions failed: Read-only file system (os error 30)', want: `屬性未變更。${READ_ONLY['zh-TW']}` },
        { lang: 'de', error: 'set_permissions failed: Operation not permitted (os error 1)', want: `Die Attribute wurden nicht geändert. ${DENIED.de}` },
        // a cause the page has no words for is named by its number after the page's sentence
        { lang: 'ja', error: 'set_permissions failed: Invalid cross-device link (os error 18)', want: '属性は変更されませんでした。システムがエラー 18 を報告しました。' },
        // a link's own permissions, which are never changed and through which nothing is followed
        { lang: 'de', error: `Cannot change the permissions of a link: ${HOME}/Documents`, want: `Die Attribute wurden nicht geändert. Ein Link hat keine eigenen Berechtigungen, die sich ändern ließen, und ihm wird nicht gefolgt. (${HOME}/Documents)` },
        { lang: 'zh-TW', error: `Cannot change the permissions of a link: ${HOME}/Documents`, want: `屬性未變更。連結本身沒有可變更的權限，也不會跟隨連結。（${HOME}/Documents）` },
      ]
      for (const c of cases) {
        const { page } = await open('/', { settings: { 'core.language': c.lang }, failing: { navigator_set_attributes: c.error } })
        await at(page, HOME)
        await item(page, 'Documents').click({ button: 'right' })
        await page.locator('[data-menu-id="properties"]').click()
        await page.locator('[data-testid="properties-panel"]').waitFor()
        await page.locator('#vlr-properties-panel input[type=checkbox]').first().check()
        await page.click('[data-testid="properties-apply"]')
        const text = await toastText(page)
        assert.ok(text.includes(c.want), `${c.lang}: ${text}`)
        if (!c.native) await saysNoNativeWords(page, c.lang)
        // nothing changed, and the panel still offers it
        assert.equal(await page.locator('#vlr-properties-panel input[type=checkbox]').first().isChecked(), true)
      }
      // the folder's view that cannot be kept says why too
      const { page } = await open('/', { settings: { 'core.language': 'zh-CN' }, failing: { folder_view_save: 'Failed to write folder views: No space left on device (os error 28)' } })
      await at(page, HOME)
      await item(page, 'Documents').click({ button: 'right' })
      await page.locator('[data-menu-id="properties"]').click()
      await page.click('[data-testid="folder-view-save"]')
      assert.ok((await toastText(page)).includes('目标位置的可用空间不足。'))
      await saysNoNativeWords(page, 'zh-CN folder view')
    },
  },
  {
    name: 'errors: a setting of the shortcut editor the system would not save says so in the page\'s language',
    async fn({ open }) {
      const cases = [
        { lang: 'en', error: 'Failed to write settings: Read-only file system (os error 30)', want: `The setting was not saved. ${READ_ONLY.en}` },
        { lang: 'ja', error: 'Failed to write settings: Read-only file system (os error 30)', want: `設定は保存されませんでした。${READ_ONLY.ja}` },
        { lang: 'zh-TW', error: 'Failed to write settings: No space left on device (os error 28)', want: '設定未儲存。' },
      ]
      for (const c of cases) {
        const { page } = await open('/settings/shortcuts', { settings: { 'core.language': c.lang }, failing: { settings_set: c.error } })
        const box = page.locator('#field-shortcut-guide')
        await box.waitFor()
        const before = await box.isChecked()
        await box.click()
        const shown = await page.locator('[data-testid="shortcut-error"]').innerText()
        assert.ok(shown.startsWith(c.want), `${c.lang}: ${shown}`)
        await saysNoNativeWords(page, c.lang)
        assert.equal(await box.isChecked(), before)
      }
    },
  },
  {
    name: 'errors: a change in the search, file types, about or pack sections the system would not save says why in the page\'s language, and a switch goes back to the stored value',
    async fn({ open }) {
      const error = 'Failed to write settings: Read-only file system (os error 30)'
      const packs = {
        extension_host_list_contributions: {
          sideNav: [], routes: [], commands: [], sidecars: [], search: [], extensionsSections: [],
          config: [{ id: 'url', title: 'Service URL', description: '', kind: 'string', required: false, managedReadonly: false, settingKey: 'ext.p.url', order: 0, packId: 'p', packName: 'Pack P' }],
        },
      }
      // each change answers the control that must show the stored value again, or none
      const toggle = (sel) => async (page) => {
        const box = page.locator(sel)
        await box.waitFor()
        const before = await box.isChecked()
        await box.click()
        return async (where) => assert.equal(await box.isChecked(), before, `${where}: the box shows the stored value`)
      }
      const type = (sel, text, after = async () => undefined) => async (page) => {
        await page.locator(sel).waitFor()
        await page.locator(sel).fill(text)
        await page.locator(sel).dispatchEvent('change')
        await after(page)
        return null
      }
      const voice = toggle('[data-testid="voice-block"] .vlr-check input[type=checkbox]')
      const autoCheck = toggle('[data-testid="updates"] .vlr-check input[type=checkbox]')
      const fileType = type('#types-image', 'heic')
      const pack = type('#pf-ext\\.p\\.url', 'http://h:2', (page) => page.locator('[data-testid="packform-bar"] button[type=submit]').click())
      const cases = [
        { lang: 'en', route: '/settings/discovery', change: voice },
        { lang: 'ja', route: '/settings/discovery', change: voice },
        { lang: 'en', route: '/settings/about', change: autoCheck },
        { lang: 'de', route: '/settings/about', change: autoCheck },
        { lang: 'fr', route: '/settings/file-types', change: fileType },
        { lang: 'zh-CN', route: '/extensions/config', change: pack, answers: packs },
      ]
      for (const c of cases) {
        const where = `${c.route} ${c.lang}`
        const { page } = await open(c.route, { settings: { 'core.language': c.lang }, failing: { settings_set: error }, answers: c.answers })
        const check = await c.change(page)
        const shown = await toastText(page)
        assert.ok(shown.includes(READ_ONLY[c.lang]), `${where}: ${shown}`)
        await saysNoNativeWords(page, where)
        if (check) await check(where)
        await page.close()
      }
    },
  },
  {
    name: 'errors: opening with a program that is missing, refuses or does not start names the program in the page\'s language',
    async fn({ open }) {
      const file = 'cv.docx'
      const cases = [
        { lang: 'en', action: 'default', answer: { success: false, error: 'Failed to open path: Launcher "/usr/bin/gio" "open" "--" "/x" failed with exit status: 2', errorCode: 'no_application', errorParams: { name: file } }, want: `“${file}” could not be opened: no application is set for this kind of file` },
        { lang: 'fr', action: 'default', answer: { success: false, error: 'Failed to open path: No program to open files with was found on PATH (gio, xdg-open)', errorCode: 'no_opener' }, want: 'Aucun programme pour ouvrir les fichiers n’est installé.' },
        { lang: 'zh-CN', action: 'vscode', answer: { success: false, error: 'Failed to launch IDE: Permission denied (os error 13)', errorCode: 'launch_failed', errorParams: { name: 'Visual Studio Code' }, errorReason: 'access_denied' }, want: '无法启动“Visual Studio Code”。访问被拒绝。' },
        { lang: 'de', action: 'vscode', answer: { success: false, error: 'IDE disabled in Settings: vscode', errorCode: 'tool_disabled', errorParams: { name: 'Visual Studio Code' } }, want: '„Visual Studio Code“ ist in den Einstellungen ausgeschaltet.' },
        { lang: 'zh-TW', action: 'vscode', answer: { success: false, error: 'IDE not found: vscode', errorCode: 'tool_missing', errorParams: { name: 'vscode' } }, want: '「vscode」未安裝或找不到。' },
      ]
      for (const c of cases) {
        const command = c.action === 'default' ? 'open_path_default' : 'ide_open_path'
        const { page } = await open('/', { settings: { 'core.language': c.lang, 'core.fileDoubleClickAction': c.action }, answers: { [command]: c.answer } })
        await at(page, HOME)
        await item(page, 'Documents').dblclick()
        await at(page, `${HOME}/Documents`)
        await item(page, 'cv.docx').dblclick()
        const text = await toastText(page)
        assert.ok(text.includes(c.want), `${c.lang} ${command}: ${text}`)
        await saysNoNativeWords(page, `${c.lang} ${command}`)
      }
    },
  },
]

errorTextsTests.push({
  name: 'errors: a folder the system will not list, cannot reach, or that is gone, says why in the page\'s language; a cause it has no words for is named by its number',
  async fn({ open }) {
    const cases = [
      { lang: 'fr', error: 'Failed to read directory: Permission denied (os error 13)', want: 'L’accès a été refusé.' },
      { lang: 'zh-TW', error: 'Failed to read directory: Input/output error (os error 5)', want: null },
      { lang: 'en', error: 'Failed to read directory: Bad message (os error 74)', want: 'The system reported error 74.' },
      { lang: 'fr', error: 'Failed to read directory: Bad message (os error 74)', want: 'Le système a signalé l’erreur 74.' },
      // a folder that is there but cannot be reached names its cause and its path
      { lang: 'fr', error: `Cannot access path: ${HOME}/Documents: Permission denied (os error 13)`, want: `Le chemin est inaccessible. L’accès a été refusé. (${HOME}/Documents)` },
      { lang: 'zh-CN', error: `Cannot access path: ${HOME}/Documents: Too many levels of symbolic links (os error 40)`, want: `无法访问该路径。符号链接的层级过多。（${HOME}/Documents）` },
      { lang: 'de', error: `Cannot access path: ${HOME}/Documents: Not a directory (os error 20)`, want: `Der Pfad ist nicht erreichbar. Ein Teil des Pfads ist kein Ordner. (${HOME}/Documents)` },
      // the fixed texts of a folder that is gone or is a file, read by the shell's table of them,
      // still naming the path
      { lang: 'de', error: `Path does not exist: ${HOME}/Documents`, want: `Der Pfad existiert nicht. (${HOME}/Documents)` },
      { lang: 'ja', error: `Path is not a directory: ${HOME}/Documents`, want: `パスはフォルダーではありません。（${HOME}/Documents）` },
    ]
    for (const c of cases) {
      const { page } = await open('/', { settings: { 'core.language': c.lang } })
      await at(page, HOME)
      await page.evaluate((text) => window.__VLR_FAKE__.fail('navigator_list', text), c.error)
      await item(page, 'Documents').dblclick()
      const shown = await page.locator('[data-testid="nav-error"]').innerText()
      if (c.want) assert.equal(shown, c.want, c.lang)
      else assert.doesNotMatch(shown, /os error|Input\/output/, c.lang)
    }
  },
})

// The port of a service the app launched, taken by another program: the native half refuses
// to send, and says so in English whatever the page's language.
const PORT_TAKEN = {
  en: 'Nothing was sent: another program holds the port of the service this app started.',
  de: 'Nichts wurde gesendet: Ein anderes Programm belegt den Port des Dienstes, den diese App gestartet hat.',
  fr: 'Rien n’a été envoyé : un autre programme occupe le port du service lancé par cette application.',
  ja: '何も送信していません。このアプリが起動したサービスのポートを別のプログラムが使用しています。',
  'zh-CN': '未发送任何内容：本应用启动的服务的端口已被其他程序占用。',
  'zh-TW': '未傳送任何內容：本應用程式啟動的服務的連接埠已被其他程式佔用。',
}
const refusal = (what, url, port) => `${what} request not sent (${url}): port ${port} is held by another program; the service launched for it (pid 4242) does not listen there (refused: port_taken)`

errorTextsTests.push({
  name: 'errors: the knowledge and remote-folder views say a refused request in the page\'s language; a failure they have no words for keeps its code and text',
  async fn({ open }) {
    const sections = {
      extension_host_list_contributions: {
        sideNav: [], routes: [], commands: [], sidecars: [], config: [], search: [],
        extensionsSections: [
          { id: 'knowledge', labelKey: 'extensions.cap.knowledge.name', entry: 'builtin:knowledge', packId: 'dorq.knowledge' },
        ],
      },
    }
    const KB = 'http://127.0.0.1:18790/search'
    const GW = 'http://127.0.0.1:18787/api/list?uri=dorq%3A%2F%2Froot'
    const record = (code, reason) => JSON.stringify({ code, reason, status: 0 })
    const cases = [
      // the knowledge service's failure records, by each command the view runs at a click
      { lang: 'de', view: 'knowledge', failing: { knowledge_service_search: record('offline', refusal('knowledge service', KB, 18790)) }, want: PORT_TAKEN.de },
      { lang: 'ja', view: 'knowledge', failing: { knowledge_service_search: record('offline', refusal('knowledge service', KB, 18790)) }, want: PORT_TAKEN.ja },
      { lang: 'fr', view: 'knowledge', failing: { knowledge_service_vault_status: record('offline', refusal('knowledge service', KB, 18790)) }, want: PORT_TAKEN.fr },
      { lang: 'en', view: 'knowledge', failing: { knowledge_service_search: record('http_500', 'index corrupt') }, want: 'http_500: index corrupt' },
      // the file gateway: the warm-up's listing of the root refused, and a listing typed in
      { lang: 'zh-CN', view: 'providers', failing: { provider_list: refusal('dorq-file gateway', GW, 18787) }, want: PORT_TAKEN['zh-CN'] },
      { lang: 'zh-TW', view: 'providers', typed: 'dorq://rclone/fx', answers: { provider_list: { uri: 'dorq://rclone/fx', entries: [], error: refusal('dorq-file gateway', GW, 18787) } }, want: PORT_TAKEN['zh-TW'] },
      { lang: 'en', view: 'providers', typed: 'dorq://rclone/fx', answers: { provider_list: { uri: 'dorq://rclone/fx', entries: [], error: 'no such remote: fx' } }, want: 'no such remote: fx' },
    ]
    for (const c of cases) {
      const { page } = await open(`/extensions/${c.view}`, { settings: { 'core.language': c.lang }, answers: { ...(c.view === 'knowledge' ? sections : {}), ...(c.answers ?? {}) }, failing: c.failing })
      const where = `${c.lang} ${c.view} ${Object.keys(c.failing ?? c.answers).join()}`
      let shown
      if (c.view === 'knowledge') {
        if (c.failing.knowledge_service_search) {
          await page.locator('[data-testid="knowledge-query"]').fill('password')
          await page.locator('[data-testid="knowledge-search-run"]').click()
        }
        shown = page.locator('[data-testid="knowledge-error"]')
      } else {
        if (c.typed) {
          await page.locator('[data-testid="providers-address"]').fill(c.typed)
          await page.locator('[data-testid="providers-list"]').click()
        }
        shown = page.locator('[data-testid="providers-error"]')
      }
      await shown.waitFor({ timeout: 5000 })
      assert.equal((await shown.innerText()).trim(), c.want, where)
      assert.doesNotMatch(await page.locator('body').innerText(), /request not sent|held by another program|\b(fileActions|knowledgePage|providers)\.[a-zA-Z_.]+/, where)
    }
  },
})

errorTextsTests.push({
  name: 'errors: the knowledge banner says why the service is not connected in the page\'s language; the native detail is only its tooltip',
  async fn({ open }) {
    const sections = {
      extension_host_list_contributions: {
        sideNav: [], routes: [], commands: [], sidecars: [], config: [], search: [],
        extensionsSections: [{ id: 'knowledge', labelKey: 'extensions.cap.knowledge.name', entry: 'builtin:knowledge', packId: 'dorq.knowledge' }],
      },
    }
    const HEALTH = 'http://127.0.0.1:18790/health'
    const cases = [
      { lang: 'de', detail: `knowledge service health failed (${HEALTH}): Failed to connect to 127.0.0.1 port 18790 after 0 ms: Couldn't connect to server`, want: 'Dienst nicht verbunden: unter seiner Adresse antwortet nichts' },
      { lang: 'ja', detail: `knowledge service health failed (${HEALTH}): ${refusal('knowledge service', HEALTH, 18790)}`, want: 'サービスに接続していません: このアプリが起動したサービスのポートを別のプログラムが使用しています' },
      { lang: 'en', detail: `knowledge service health failed (${HEALTH}): Operation timed out after 2001 milliseconds with 0 bytes received`, want: 'Service not connected: it did not answer in time' },
      { lang: 'zh-CN', detail: 'knowledge service health decode failed: expected value at line 1 column 1', want: '服务未连接：无法读取其响应' },
      { lang: 'fr', detail: 'knowledge service /health status 503', want: 'Service non connecté : il a répondu par l’erreur 503' },
      { lang: 'zh-TW', detail: 'knowledge service status task failed', want: '服務未連線：無法檢查其狀態' },
      { lang: 'en', detail: null, want: 'Service not connected: the cause is not known' },
    ]
    for (const c of cases) {
      const status = { online: false, baseUrl: 'http://127.0.0.1:18790', detail: c.detail, vaultConfigured: false, indexConfigured: false, indexRoot: null }
      const { page } = await open('/extensions/knowledge', { settings: { 'core.language': c.lang }, answers: { ...sections, knowledge_service_status: status } })
      const banner = page.locator('[data-testid="knowledge-offline"]')
      await banner.waitFor({ timeout: 5000 })
      assert.equal((await banner.innerText()).trim(), c.want, `${c.lang} ${c.detail}`)
      assert.equal(await banner.getAttribute('title'), c.detail, `${c.lang} tooltip`)
      assert.doesNotMatch(await page.locator('[data-testid="knowledge-status"]').innerText(), /knowledge service|health|connect to|\bknowledgePage\./, c.lang)
    }
  },
})

errorTextsTests.push({
  name: 'errors: the tool gateway banner says why it is not connected in the page\'s language; the native detail is only its tooltip',
  async fn({ open }) {
    const sections = {
      extension_host_list_contributions: {
        sideNav: [], routes: [], commands: [], sidecars: [], config: [], search: [],
        extensionsSections: [{ id: 'tool-runtime', labelKey: 'extensions.cap.toolRuntime.name', entry: 'builtin:tool-runtime', packId: 'dorq.tool-runtime' }],
      },
    }
    const HEALTH = 'http://127.0.0.1:18778/health'
    const cases = [
      { lang: 'de', detail: `tool-runtime gateway request failed (${HEALTH}): Failed to connect to 127.0.0.1 port 18778 after 0 ms: Couldn't connect to server`, want: 'Gateway nicht verbunden: unter seiner Adresse antwortet nichts' },
      { lang: 'ja', detail: `tool-runtime gateway request failed (${HEALTH}): ${refusal('tool-runtime gateway', HEALTH, 18778)}`, want: 'ゲートウェイに接続していません: このアプリが起動したゲートウェイのポートを別のプログラムが使用しています' },
      { lang: 'en', detail: `tool-runtime gateway request failed (${HEALTH}): Operation timed out after 2001 milliseconds with 0 bytes received`, want: 'Gateway not connected: it did not answer in time' },
      { lang: 'fr', detail: `tool-runtime gateway request failed (${HEALTH}): HTTP status 503`, want: 'Passerelle non connectée : elle a répondu par l’erreur 503' },
      { lang: 'zh-CN', detail: `tool-runtime gateway JSON decode failed (${HEALTH}): expected value at line 1 column 1`, want: '网关未连接：无法读取其响应' },
      { lang: 'zh-TW', detail: 'tool-runtime gateway /health unexpected status: {"status":"starting"}', want: '閘道未連線：它回應尚未就緒' },
      { lang: 'de', detail: 'tool-runtime gateway base URL is empty', want: 'Gateway nicht verbunden: es ist keine Adresse dafür festgelegt' },
      { lang: 'ja', detail: 'tool_runtime_gateway_status worker failed', want: 'ゲートウェイに接続していません: 状態を確認できませんでした' },
      { lang: 'en', detail: '', want: 'Gateway not connected: the cause is not known' },
    ]
    for (const c of cases) {
      const { page } = await open('/extensions/tool-runtime', {
        settings: { 'core.language': c.lang },
        answers: { ...sections, tool_runtime_gateway_status: { reachable: false, detail: c.detail, version: null } },
      })
      const banner = page.locator('[data-testid="gateway-unreachable"]')
      await banner.waitFor({ timeout: 5000 })
      assert.equal((await banner.innerText()).trim(), c.want, `${c.lang} ${c.detail}`)
      assert.equal(await banner.getAttribute('title'), c.detail || null, `${c.lang} tooltip`)
      assert.doesNotMatch(await page.locator('[data-testid="gateway-status"]').innerText(), /tool-runtime|gateway request|connect to|HTTP status|\btoolRuntime\./, c.lang)
    }
  },
})

// A copy or move whose destination folder another program moved away or replaced by a link
// while it ran: the native half names the destination and ends its words with a code.
const FOLDER_REPLACED = {
  en: 'The path cannot be reached. The destination folder was moved or replaced while items were copied into it.',
  de: 'Der Pfad ist nicht erreichbar. Der Zielordner wurde verschoben oder ersetzt, während Elemente hineinkopiert wurden.',
}
errorTextsTests.push({
  name: 'errors: a copy or move whose destination folder was moved or replaced while it ran says so in the page\'s language, naming the destination',
  async fn({ open }) {
    const into = `${HOME}/Projects`
    const error = `Cannot access path: ${into}/notes.txt: the destination folder was moved or replaced while the copy ran (refused: folder_replaced)`
    const answer = { ok: false, paths: [], error, errorCode: null, errorParams: null, errorClass: null, cancelled: false }
    const cases = [
      { lang: 'en', command: 'file_ops_copy', keys: { ctrlKey: true } },
      { lang: 'de', command: 'file_ops_move', keys: { shiftKey: true } },
    ]
    for (const c of cases) {
      const { page } = await open('/', { settings: { 'core.language': c.lang }, answers: { [c.command]: answer } })
      await at(page, HOME)
      await page.locator(`[data-testid="nav-item"][data-path="${into}"]`).evaluate(
        (el, { paths, keys }) => {
          const dt = new DataTransfer()
          dt.setData('application/x-vlr-paths', JSON.stringify(paths))
          const init = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: 100, clientY: 100, ...keys }
          el.dispatchEvent(new DragEvent('dragover', init))
          el.dispatchEvent(new DragEvent('drop', init))
        },
        { paths: [`${HOME}/notes.txt`], keys: c.keys },
      )
      const text = await toastText(page)
      assert.ok(text.includes(FOLDER_REPLACED[c.lang]), `${c.lang} ${c.command}: ${text}`)
      assert.ok(text.includes(`${into}/notes.txt`), `${c.lang} ${c.command}: ${text}`)
      assert.doesNotMatch(text, /refused|moved or replaced while the copy ran/, `${c.lang} ${c.command}`)
      await saysNoNativeWords(page, `${c.lang} ${c.command}`)
    }
  },
})

// A document the start cannot read is said, in the page's language, instead of passed over:
// the window still opens on the home folder, with the defaults in use.
errorTextsTests.push({
  name: 'errors: settings, work groups or shortcuts the start cannot read are said in a toast that stays, in the page\'s language, and the home folder is listed',
  async fn({ open }) {
    const cases = [
      { lang: 'en', command: 'settings_get', error: 'Failed to parse settings JSON: EOF while parsing a value at line 1 column 0', want: 'Your settings could not be read; the defaults are in use and the file is left as it was.' },
      { lang: 'en', command: 'work_groups_get', error: 'Failed to read work groups: not a regular file', want: 'Your work groups could not be read; the file is left as it was' },
      { lang: 'de', command: 'work_groups_get', error: 'Failed to parse work groups JSON: EOF while parsing a string at line 23 column 17', want: 'Ihre Arbeitsgruppen konnten nicht gelesen werden' },
      { lang: 'ja', command: 'shortcuts_overrides_get', error: 'Failed to read shortcut overrides: stream did not contain valid UTF-8', want: 'キーボードショートカットを読み込めませんでした' },
      { lang: 'zh-TW', command: 'work_groups_get', error: 'Failed to read work groups: Is a directory (os error 21)', want: '無法讀取你的工作群組' },
    ]
    for (const c of cases) {
      const where = `${c.lang} ${c.command}`
      // the language comes from the settings unless they are what cannot be read
      const { page } = await open('/', { settings: { 'core.language': c.lang }, failing: { [c.command]: c.error } })
      await at(page, HOME)
      const text = await toastText(page)
      assert.ok(text.includes(c.want), `${where}: ${text}`)
      assert.ok(text.includes(c.error), `${where}: the cause is named: ${text}`)
      // said once, and it stays past an error toast's usual time until dismissed
      if (c === cases[0]) await page.waitForTimeout(9000)
      assert.equal(await page.locator('.vlr-toast').count(), 1, where)
    }
  },
})

errorTextsTests.push({
  name: 'errors: opening with a program from the second pane, a work group, a project or an AI agent\'s folder says a refusal in the page\'s language, as the main pane does',
  async fn({ open }) {
    // the answer the native half gives when the opener does not start: a code and its name
    const refused = (name) => ({ success: false, error: 'Failed to open path: Launcher "/usr/bin/gio" "open" "--" "/x" failed with exit status: 2', errorCode: 'no_application', errorParams: { name } })
    const cases = [
      {
        lang: 'de', where: 'second pane', route: '/', command: 'open_path_default', answer: refused('cv.docx'),
        want: '„cv.docx“ konnte nicht geöffnet werden',
        async act(page) {
          await at(page, HOME)
          await page.click('[data-testid="nav-dual-pane"]')
          await page.locator('[data-testid="secondary-item"]', { hasText: 'Documents' }).dblclick()
          await page.locator('[data-testid="secondary-path"]', { hasText: `${HOME}/Documents` }).waitFor()
          await page.locator('[data-testid="secondary-item"]', { hasText: 'cv.docx' }).dblclick()
          return toastText(page)
        },
      },
      {
        lang: 'fr', where: 'work group member', route: '/work-groups', command: 'open_path_default', answer: refused('demo'),
        want: 'Impossible d’ouvrir « demo »',
        async act(page) {
          await page.locator('[data-group-id="work-group-example-1"] [data-testid="wg-card-name"]').click()
          await page.locator('[data-testid="wg-member"]').first().click({ button: 'right' })
          await page.locator('[data-testid="wg-path-menu"] [data-action="filemanager"]').click()
          return page.locator('[data-testid="wg-error"]').innerText()
        },
      },
      {
        lang: 'ja', where: 'project, in the file manager', route: '/projects', command: 'open_path_default', answer: refused('example-project-1'),
        want: '「example-project-1」を開けませんでした',
        async act(page) {
          await page.locator('[data-testid="pj-card"][data-slug="example-project-1"]').click()
          await page.click('[data-testid="pj-elsewhere"]')
          await page.click('[data-testid="pj-open-filemanager"]')
          return page.locator('[data-testid="pj-error"]').innerText()
        },
      },
      {
        lang: 'zh-CN', where: 'project, in a terminal', route: '/projects', command: 'open_in_terminal',
        answer: { success: false, error: 'Failed to launch terminal: Permission denied (os error 13)', launcher: null, errorCode: 'launch_failed', errorParams: { name: 'XTerm' }, errorReason: 'access_denied' },
        want: '无法启动“XTerm”。访问被拒绝。',
        async act(page) {
          await page.locator('[data-testid="pj-card"][data-slug="example-project-1"]').click()
          await page.click('[data-testid="pj-elsewhere"]')
          await page.click('[data-testid="pj-open-terminal"]')
          return page.locator('[data-testid="pj-error"]').innerText()
        },
      },
      {
        lang: 'zh-TW', where: 'AI agent folder', route: '/ai', command: 'ai_agent_target_open_path', answer: refused('skills'),
        want: '無法開啟「skills」',
        async act(page) {
          await page.locator('[data-testid="ai-section"][data-section="agents"]').click()
          await page.locator('[data-testid="ai-agent"][data-id="claude-code"] [role="button"]').click()
          await page.locator('[data-testid="ai-agent-open-globalSkillsDir"]').click()
          return page.locator('[data-testid="ai-error"]').innerText()
        },
      },
    ]
    for (const c of cases) {
      const { page, logs } = await open(c.route, { settings: { 'core.language': c.lang }, answers: { [c.command]: c.answer } })
      const shown = await c.act(page)
      assert.ok(shown.includes(c.want), `${c.lang} ${c.where}: ${shown}`)
      await saysNoNativeWords(page, `${c.lang} ${c.where}`)
      assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), [], c.where)
    }
  },
})
