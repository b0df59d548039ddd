// Coquille des panneaux et initialisation de l'application dans Chromium contre le banc d'essai :
// verrou de vol, appui extérieur, déplacement d'un panneau, échelle de l'interface, code du menu
// développeur, fond de carte choisi d'après les préférences restaurées.
// Les modules des autres domaines sont remplacés (404, ou module de substitution) pour que seuls
// la coquille et son ordre d'initialisation soient éprouvés.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedHostAndBrowser, openPage, until } from './harness.mjs';
import { APP_MODULES } from '../../frontend/src/js/app.js';

const shared = sharedHostAndBrowser();

const modulePath = (rel) => `/src/js/${rel.replace(/^\.\//, '')}`;

// Démarre l'application jusqu'à la carte. `stubs` : chemin sous src/js → source du module de
// substitution ; tous les autres modules des autres domaines répondent 404. `settings` : la
// réponse de db_get_settings ; les écritures de réglages sont relevées dans `puts`.
async function bootShell({ stubs = {}, settings = {}, init, query = '' } = {}) {
  const { page, context, logs } = await openPage(shared.browser, { init });
  const puts = [];
  const stubbed = new Map(Object.entries(stubs).map(([rel, body]) => [modulePath(rel), body]));
  stubbed.set('/src/js/map/maplibre-global.js', stubbed.get('/src/js/map/maplibre-global.js') ?? 'export {};');
  const blocked = new Set(Object.values(APP_MODULES).map(modulePath));
  await page.route((u) => u.pathname.startsWith('/src/js/'), (route) => {
    const { pathname } = new URL(route.request().url());
    if (stubbed.has(pathname)) return route.fulfill({ status: 200, contentType: 'text/javascript', body: stubbed.get(pathname) });
    if (blocked.has(pathname)) return route.fulfill({ status: 404, body: '' });
    return route.continue();
  });
  await page.route((u) => u.pathname.startsWith('/__ipc/db_'), (route) => {
    const cmd = new URL(route.request().url()).pathname.slice('/__ipc/'.length);
    const args = JSON.parse(route.request().postData() || '{}');
    let ok = null;
    if (cmd === 'db_get_settings') ok = settings;
    else if (cmd === 'db_put_setting') puts.push(args);
    else if (cmd.startsWith('db_get_')) ok = [];
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok }) });
  });
  await page.goto(shared.host.url + query);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await page.waitForSelector('#startupScreen', { state: 'detached', timeout: 60000 });
  await page.waitForFunction(() => typeof window.togglePanel === 'function', null, { timeout: 20000 });
  return { page, context, logs, puts };
}

const hasClass = (page, id, cls) => page.evaluate(([i, c]) => document.getElementById(i).classList.contains(c), [id, cls]);

describe('panneaux', () => {
  test('verrou de vol : les panneaux de préparation ne s’ouvrent pas, un autre oui ; fermés au départ en vol', async () => {
    const { page, context } = await bootShell();
    try {
      await page.click('#saveBtn');
      assert.equal(await hasClass(page, 'savePanel', 'open'), true);
      assert.equal(await page.getAttribute('#saveBtn', 'aria-expanded'), 'true');
      // un clic sur le bouton d'un panneau ouvert le referme, un second le rouvre
      await page.click('#saveBtn');
      assert.equal(await hasClass(page, 'savePanel', 'open'), false);
      await page.click('#saveBtn');
      assert.equal(await hasClass(page, 'savePanel', 'open'), true);

      // départ en vol : la préparation est fermée, bouton remis au repos
      await page.evaluate(async () => {
        document.documentElement.classList.add('mobile-flight-active');
        const panels = await import('/src/js/ui/PanelManager.js');
        panels.closeFlightLockedPanels();
      });
      assert.equal(await hasClass(page, 'savePanel', 'open'), false);
      assert.equal(await hasClass(page, 'saveBtn', 'active'), false);
      assert.equal(await page.getAttribute('#saveBtn', 'aria-expanded'), 'false');

      await page.click('#saveBtn');
      await page.click('#settingsBtn');
      await page.evaluate(() => window.togglePanel('overlayPanel', 'saveBtn'));
      for (const id of ['savePanel', 'settingsPanel', 'overlayPanel']) assert.equal(await hasClass(page, id, 'open'), false, id);
      await page.evaluate(() => window.togglePanel('issueReportPanel', 'issueReportBtn'));
      assert.equal(await hasClass(page, 'issueReportPanel', 'open'), true, 'hors du jeu verrouillé');

      // fin du vol : la préparation s'ouvre de nouveau et ferme l'autre panneau
      await page.evaluate(() => document.documentElement.classList.remove('mobile-flight-active'));
      await page.click('#settingsBtn');
      assert.equal(await hasClass(page, 'settingsPanel', 'open'), true);
      assert.equal(await hasClass(page, 'issueReportPanel', 'open'), false);
    } finally {
      await context.close();
    }
  });

  test('appui extérieur : ferme un panneau, pas s’il est occupé ni depuis une boîte modale', async () => {
    const { page, context } = await bootShell();
    try {
      await page.evaluate(() => window.togglePanel('dataPanel', 'dataBtn'));
      await page.evaluate(() => document.getElementById('dataPanel').setAttribute('data-busy', ''));
      await page.mouse.click(640, 600);
      assert.equal(await hasClass(page, 'dataPanel', 'open'), true, 'occupé : reste ouvert');
      await page.evaluate(() => document.getElementById('dataPanel').removeAttribute('data-busy'));
      await page.mouse.click(640, 600);
      assert.equal(await hasClass(page, 'dataPanel', 'open'), false);

      await page.click('#saveBtn');
      await page.evaluate(() => document.getElementById('navLibraryDialog').showModal());
      await page.click('#navLibraryFilter');
      assert.equal(await hasClass(page, 'savePanel', 'open'), true, 'appui dans une boîte modale');
      await page.evaluate(() => document.getElementById('navLibraryDialog').close());
      await page.mouse.click(640, 600);
      assert.equal(await hasClass(page, 'savePanel', 'open'), false);
    } finally {
      await context.close();
    }
  });

  test('déplacement par la poignée, borné par la fenêtre', async () => {
    const { page, context } = await bootShell();
    try {
      await page.evaluate(async () => {
        const { makePanelDraggable } = await import('/src/js/ui/PanelDrag.js');
        const panel = document.getElementById('zoomTuningPanel');
        panel.classList.add('open');
        makePanelDraggable(panel, '.p-head', { desktopOnly: true, freezeSize: false });
        makePanelDraggable(panel, '.p-head'); // second appel sans effet
      });
      // fin de l'animation d'ouverture avant toute mesure
      await page.waitForFunction(() => document.getElementById('zoomTuningPanel').getAnimations().length === 0);
      const box = await page.locator('#zoomTuningPanel').boundingBox();
      const head = await page.locator('#zoomTuningPanel .p-head').boundingBox();
      const grab = { x: head.x + 50 - box.x, y: head.y + 5 - box.y };
      await page.mouse.move(box.x + grab.x, box.y + grab.y);
      await page.mouse.down();
      await page.mouse.move(300, 260, { steps: 4 });
      await page.mouse.up();
      const moved = await page.locator('#zoomTuningPanel').boundingBox();
      assert.deepEqual([Math.round(moved.x), Math.round(moved.y)], [Math.round(300 - grab.x), Math.round(260 - grab.y)]);

      await page.mouse.move(moved.x + grab.x, moved.y + grab.y);
      await page.mouse.down();
      await page.mouse.move(5000, 5000, { steps: 4 });
      await page.mouse.up();
      const clamped = await page.locator('#zoomTuningPanel').boundingBox();
      assert.equal(Math.round(clamped.x), Math.round(1280 - moved.width));
      assert.equal(Math.round(clamped.y), 800 - 40);

      // un appui sur un bouton de la poignée ne déplace rien
      await page.evaluate(() => {
        const b = document.createElement('button');
        b.id = 'headBtn';
        b.textContent = 'x';
        document.querySelector('#zoomTuningPanel .p-head').appendChild(b);
      });
      const before = await page.locator('#zoomTuningPanel').boundingBox();
      const btn = await page.locator('#headBtn').boundingBox();
      await page.mouse.move(btn.x + 2, btn.y + 2);
      await page.mouse.down();
      await page.mouse.move(100, 100, { steps: 3 });
      await page.mouse.up();
      assert.deepEqual(await page.locator('#zoomTuningPanel').boundingBox(), before);
    } finally {
      await context.close();
    }
  });
});

describe('paramètres', () => {
  test('échelle : préférence appliquée à la racine, changée depuis la section « Langue et affichage » et enregistrée', async () => {
    const { page, context, puts } = await bootShell({ settings: { prefs: { uiScale: 'large' } } });
    try {
      const rootScale = () => page.evaluate(() => ({
        scale: document.documentElement.style.getPropertyValue('--ui-scale'),
        font: getComputedStyle(document.documentElement).fontSize,
      }));
      assert.deepEqual(await rootScale(), { scale: '1.3', font: '20.8px' });

      await page.click('#settingsBtn');
      assert.equal(await page.textContent('#settingsPanelTitle'), 'PARAMÈTRES');
      assert.equal(await page.isVisible('#settingsBackBtn'), false);
      assert.equal(await page.textContent('[data-settings-open="display"] [data-settings-summary]'), 'Français · Large');
      await page.click('[data-settings-open="display"]');
      assert.equal(await page.textContent('#settingsPanelTitle'), 'Langue et affichage');
      assert.equal(await page.isVisible('#settingsMenu'), false);
      await page.click('[data-ui-scale="compact"]');
      assert.deepEqual(await rootScale(), { scale: '0.9', font: '14.4px' });
      assert.equal(await page.getAttribute('[data-ui-scale="compact"]', 'aria-pressed'), 'true');
      assert.equal(await page.getAttribute('[data-ui-scale="large"]', 'aria-pressed'), 'false');
      await until(() => puts.some((p) => p.key === 'prefs' && p.value?.uiScale === 'compact'), { label: 'préférence uiScale' });

      // retour à la liste ; fermer dans une section ramène la liste à la prochaine ouverture
      await page.click('#settingsBackBtn');
      assert.equal(await page.textContent('[data-settings-open="display"] [data-settings-summary]'), 'Français · Compact');
      await page.click('[data-settings-open="route"]');
      await page.click('#settingsBtn');
      await page.click('#settingsBtn');
      assert.equal(await page.isVisible('#settingsMenu'), true);
      assert.equal(await page.textContent('#settingsPanelTitle'), 'PARAMÈTRES');
      // hors de l'application installée, la section « Application » n'a aucune ligne visible
      assert.equal(await page.isVisible('[data-settings-open="app"]'), false);
      assert.equal(await page.isVisible('[data-settings-open="account"]'), false);

      // langue : textes et titres réécrits aussitôt, préférence enregistrée
      await page.click('[data-settings-open="display"]');
      await page.click('[data-language-option="en"]');
      assert.equal(await page.textContent('#settingsPanelTitle'), 'Language and display');
      assert.equal(await page.textContent('[data-ui-scale="confort"]'), 'Comfort');
      assert.equal(await page.getAttribute('[data-language-option="en"]', 'aria-pressed'), 'true');
      await page.click('#settingsBackBtn');
      assert.equal(await page.textContent('#settingsPanelTitle'), 'SETTINGS');
      assert.equal(await page.textContent('[data-settings-open="display"] [data-settings-summary]'), 'English · Compact');
      await until(() => puts.some((p) => p.key === 'prefs' && p.value?.language === 'en'), { label: 'préférence language' });
    } finally {
      await context.close();
    }
  });
});

describe('menu développeur', () => {
  const visible = (page) => page.evaluate(() => {
    const m = document.getElementById('devMenu');
    return !m.hidden && !m.classList.contains('dev-menu-hidden') && document.documentElement.classList.contains('dev-mode');
  });

  test('code tapé en moins de 6 s : montré ; Échap le cache', async () => {
    const { page, context } = await bootShell();
    try {
      assert.equal(await visible(page), false, 'caché par défaut dans le programme');
      await page.keyboard.type('lorvint-qed', { delay: 30 });
      assert.equal(await visible(page), true);
      await page.keyboard.press('Escape');
      assert.equal(await visible(page), false);
      await page.keyboard.press('Escape');
      assert.equal(await visible(page), false);
    } finally {
      await context.close();
    }
  });

  test('pause de 6,1 s ou saisie dans un champ : caché ; retapé aussitôt : montré', async () => {
    const { page, context } = await bootShell();
    try {
      // L'horloge de la page saute les 6,1 s au lieu de les attendre.
      await page.clock.install();
      await page.keyboard.type('l');
      await page.clock.fastForward(6100);
      await page.keyboard.type('orvint-qed', { delay: 20 });
      assert.equal(await visible(page), false, 'pause de 6,1 s');

      await page.click('#globalSearchInput');
      await page.keyboard.type('lorvint-qed', { delay: 20 });
      assert.equal(await visible(page), false, 'tapé dans la recherche');
      assert.equal(await page.inputValue('#globalSearchInput'), 'lorvint-qed');

      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.type('lorvint-qed', { delay: 20 });
      assert.equal(await visible(page), true);
    } finally {
      await context.close();
    }
  });
});

// Fond de carte de substitution : « oaci » échoue (données absentes), les autres réussissent.
const FAKE_MAP_MANAGER = `
import { state } from '../state.js';
window.__mapCalls = [];
export function initMap() { window.__mapCalls.push(['initMap']); }
export async function setMapSource(key, options = {}) {
  window.__mapCalls.push([key, options.openDataPanel]);
  if (key === 'oaci') return false;
  state.mapSource = key;
  return true;
}`;

describe('préférences restaurées', () => {
  const cases = [
    ['« weather » n’est pas enregistrable : oaci essayé, échoue, repli aip sans ouvrir le panneau DATA', { mapSource: 'weather' }, [['oaci', false], ['aip', false]], 'aip'],
    ['aucune préférence : oaci puis aip', {}, [['oaci', false], ['aip', false]], 'aip'],
    ['« sat » enregistré : seul sat', { mapSource: 'sat' }, [['sat', false]], 'sat'],
    ['« aip » enregistré : pas de second essai', { mapSource: 'aip' }, [['aip', false]], 'aip'],
  ];
  for (const [label, prefs, calls, source] of cases) {
    test(label, async () => {
      const { page, context } = await bootShell({ stubs: { 'map/MapManager.js': FAKE_MAP_MANAGER }, settings: { prefs } });
      try {
        const seen = await until(async () => {
          const list = await page.evaluate(() => window.__mapCalls);
          return list.length === calls.length + 1 ? list : null;
        }, { label: 'appels setMapSource' });
        assert.deepEqual(seen, [['initMap'], ...calls]);
        const state = await page.evaluate(async () => (await import('/src/js/state.js')).state.mapSource);
        assert.equal(state, source);
        assert.equal(await hasClass(page, 'dataPanel', 'open'), false);
      } finally {
        await context.close();
      }
    });
  }

  test('filtres : espaces aériens tout éteints → défauts ; aérodromes de logique 1 → privés et PPR revenus', async () => {
    const prefs = {
      aspFilters: { CTR: false, ATZ: false, FIR: false },
      aptFilters: { private: false, ppr: false, ulm: false },
      aptFilterLogicVersion: 1,
    };
    const { page, context } = await bootShell({ stubs: { 'map/MapManager.js': FAKE_MAP_MANAGER }, settings: { prefs } });
    try {
      await until(() => page.evaluate(() => window.__mapCalls?.length >= 2), { label: 'restauration' });
      const boxes = await page.evaluate(() => Object.fromEntries(
        [...document.querySelectorAll('#overlayPanel input[data-asp-filter], #overlayPanel input[data-apt-filter]')]
          .map((b) => [b.getAttribute('data-asp-filter') ?? `apt:${b.getAttribute('data-apt-filter')}`, b.checked]),
      ));
      assert.equal(boxes.CTR, true);
      assert.equal(boxes.ATZ, true);
      assert.equal(boxes.FIR, false);
      assert.equal(boxes.other, false);
      assert.equal(boxes['apt:private'], true);
      assert.equal(boxes['apt:ppr'], true);
      assert.equal(boxes['apt:ulm'], false);
      // déclinaison de référence écrite à une décimale
      assert.match(await page.inputValue('#decl'), /^-?\d+\.\d$/);
    } finally {
      await context.close();
    }
  });
});

describe('boîtes de dialogue et manuel', () => {
  test('alertes en file (lignes gardées), saisie numérique, manuel ouvert puis fermé par Échap dans le cadre', async () => {
    const { page, context } = await bootShell();
    try {
      await page.evaluate(async () => {
        const { showAppAlert } = await import('/src/js/ui/AppAlert.js');
        showAppAlert('première\nligne <b>brute</b>');
        showAppAlert('seconde');
      });
      const alerts = page.locator('dialog.app-alert');
      assert.equal(await alerts.count(), 1, 'une seule à la fois');
      assert.equal(await page.textContent('dialog.app-alert p'), 'première\nligne <b>brute</b>');
      assert.equal(await page.locator('dialog.app-alert p b').count(), 0, 'texte, jamais balisage');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'OK');
      await page.keyboard.press('Escape');
      assert.equal(await page.textContent('dialog.app-alert p'), 'seconde');
      await page.click('dialog.app-alert button');
      assert.equal(await alerts.count(), 0);

      const answer = page.evaluate(async () => {
        const { appPrompt } = await import('/src/js/ui/AppPrompt.js');
        return appPrompt({ title: 'Altitude', label: 'Valeur', unit: 'ft', numeric: true });
      });
      await page.waitForSelector('dialog.app-prompt');
      assert.equal(await page.getAttribute('dialog.app-prompt input', 'inputmode'), 'decimal');
      assert.equal(await page.isDisabled('dialog.app-prompt .btn.is-primary'), true, 'vide : OK désactivé');
      await page.keyboard.type('12,5');
      assert.equal(await page.isDisabled('dialog.app-prompt .btn.is-primary'), false);
      await page.keyboard.press('Enter');
      assert.equal(await answer, '12,5');
      const cancelled = page.evaluate(async () => (await import('/src/js/ui/AppPrompt.js')).appPrompt({ title: 'x', value: 'abc' }));
      await page.waitForSelector('dialog.app-prompt');
      await page.keyboard.press('Escape');
      assert.equal(await cancelled, null);
      assert.equal(await page.locator('dialog.app-prompt').count(), 0);

      await page.click('#settingsBtn');
      await page.click('[data-settings-open="help"]');
      await page.click('#helpOpenBtn');
      const frame = page.frameLocator('#helpViewerOverlay iframe');
      assert.match(await page.getAttribute('#helpViewerOverlay iframe', 'src'), /^help\/fr\/index\.html$/);
      assert.equal(await frame.locator('h1').textContent(), "SKARVEL — Manuel de l'utilisateur");
      await frame.locator('h1').click();
      await page.keyboard.press('Escape');
      await page.waitForSelector('#helpViewerOverlay', { state: 'detached', timeout: 3000 });
    } finally {
      await context.close();
    }
  });
});

describe('menu radial', () => {
  test('relâchement du geste d’ouverture ignoré, entrée désactivée nommée sans s’ouvrir, choix ferme avant l’action', async () => {
    const { page, context } = await bootShell();
    try {
      const open = () => page.evaluate(async () => {
        const { openRadialMenu } = await import('/src/js/ui/RadialMenu.js');
        window.__radial = [];
        const leaf = (id, extra = {}) => ({ id, icon: 'info', label: id, ...extra });
        openRadialMenu({
          x: 50,
          y: 400,
          onClose: () => window.__radial.push('close'),
          items: [
            leaf('a', { children: [leaf('a1', { action: async () => window.__radial.push(`a1:${(await import('/src/js/ui/RadialMenu.js')).isRadialMenuOpen()}`) })] }),
            leaf('b', { state: 'disabled', children: [leaf('b1')] }),
          ],
        });
        const root = document.querySelector('.radial-menu-root');
        return parseFloat(root.style.left);
      });
      assert.equal(await open(), 195, 'centre gardé à 189 + 6 px du bord');
      // relâchement du bouton droit qui a ouvert le menu : ignoré
      await page.mouse.move(900, 700);
      await page.mouse.up({ button: 'right' });
      assert.equal(await page.locator('.radial-menu-overlay').count(), 1);

      // milieu de l'anneau (rayon 100) sur l'axe de chaque secteur : a en haut, b en bas
      const root = await page.locator('.radial-menu-root').boundingBox();
      const at = (deg, r = 100) => [root.x + root.width / 2 + r * Math.cos(deg * Math.PI / 180), root.y + root.height / 2 + r * Math.sin(deg * Math.PI / 180)];
      await page.mouse.move(...at(90));
      assert.equal(await page.textContent('.radial-hub-label'), 'b');
      assert.equal(await hasClassSel(page, '.radial-hub', 'is-unavailable'), true);
      assert.equal(await page.locator('.radial-crown[data-parent="b"].is-open').count(), 0);

      await page.mouse.move(...at(-90));
      assert.equal(await page.locator('.radial-crown[data-parent="a"].is-open').count(), 1);
      await page.mouse.move(...at(-90, 168));
      await page.mouse.down();
      await page.mouse.up();
      await until(() => page.evaluate(() => window.__radial.length === 2), { label: 'action' });
      assert.deepEqual(await page.evaluate(() => window.__radial), ['close', 'a1:false']);

      // un appui puis un relâchement hors du menu le ferment et appellent le rappel
      await open();
      await page.mouse.move(1000, 100);
      await page.mouse.down();
      await page.mouse.up();
      assert.equal(await page.locator('.radial-menu-overlay').count(), 0);
      assert.deepEqual(await page.evaluate(() => window.__radial), ['close']);
      // fermeture silencieuse : pas de rappel
      await open();
      await page.evaluate(async () => (await import('/src/js/ui/RadialMenu.js')).closeRadialMenu({ silent: true }));
      assert.deepEqual(await page.evaluate(() => window.__radial), []);
    } finally {
      await context.close();
    }
  });
});

describe('habillage tactile', () => {
  test('bureau : aucune classe ni tiroir ; « mobile=1 » : habillage iOS, tiroir, feuilles et fond', async () => {
    const desk = await bootShell();
    try {
      assert.equal(await desk.page.evaluate(() => document.documentElement.className.includes('is-mobile')), false);
      assert.equal(await desk.page.locator('#mobilePrepMenu, #mobilePrepLauncher, #mobileSheetBackdrop').count(), 0);
    } finally {
      await desk.context.close();
    }
    const { page, context } = await bootShell({ query: '?mobile=1' });
    try {
      assert.equal(await hasClassSel(page, 'html', 'platform-ios'), true);
      assert.equal(await page.evaluate(() => window.alert.name), 'showAppAlert');
      assert.equal(await page.evaluate(() => document.getElementById('settingsPanel').parentElement === document.body), true);
      await page.click('#mobilePrepLauncher');
      assert.equal(await hasClassSel(page, '#mobilePrepMenu', 'open'), true);
      assert.equal(await page.getAttribute('#mobilePrepLauncher', 'aria-expanded'), 'true');
      assert.equal(await page.textContent('#mobileSettingsBtn .mobile-tile-label'), 'Réglages');
      await page.click('#mobileSettingsBtn');
      assert.equal(await hasClassSel(page, '#mobilePrepMenu', 'open'), false, 'une tuile ferme le tiroir');
      assert.equal(await hasClassSel(page, '#settingsPanel', 'open'), true);
      await until(() => hasClassSel(page, '#mobileSheetBackdrop', 'show'), { label: 'fond' });
      await page.evaluate(() => document.getElementById('mobileSheetBackdrop').click());
      assert.equal(await hasClassSel(page, '#settingsPanel', 'open'), false);
      assert.equal(await hasClassSel(page, '#settingsBtn', 'active'), false);
      await until(async () => !(await hasClassSel(page, '#mobileSheetBackdrop', 'show')), { label: 'fond caché' });
    } finally {
      await context.close();
    }
  });
});

const hasClassSel = (page, sel, cls) => page.evaluate(([s, c]) => document.querySelector(s).classList.contains(c), [sel, cls]);
