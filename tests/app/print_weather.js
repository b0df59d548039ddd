// Corps de script (pilote d'essai) : kneeboard ouvert, une réponse NOAA de 5 minutes posée dans le
// cache météo de la base (METAR de LFML relevé 12 min plus tôt, TAF échu), puis la page météo de
// l'aperçu est montrée ; rend ce qu'elle affiche une fois chargée.
const W = await import('./src/js/weather/MetarTafLayer.js');
const D = await import('./src/js/storage/DbClient.js');
const K = await import('./src/js/print/KneeboardDialog.js');
const airfields = K.dlg.model.airfields;
const list = [...new Map(airfields.filter((a) => a.icao).map((a) => [a.icao, { icao: a.icao, name: a.name, country: 'FR' }])).values()];
const now = Date.now();
const hhmm = (ms) => { const d = new Date(ms); const p = (n) => String(n).padStart(2, '0'); return `${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}Z`; };
const obs = now - 12 * 60000;
const issued = now - 30 * 3600000;
const payload = {
  metars: [{ icaoId: 'LFML', rawOb: `LFML ${hhmm(obs)} 31012KT CAVOK 14/02 Q1018`, fltCat: 'VFR', reportTime: new Date(obs).toISOString() }],
  tafs: [{ icaoId: 'LFML', rawTAF: `TAF LFML ${hhmm(issued)} 24010KT 9999 SCT040`, issueTime: new Date(issued).toISOString(), validTimeTo: new Date(now - 6 * 3600000).toISOString() }],
};
W.setMetarTafEnvironment({});
await D.dbPutCache('noaa_metar_taf', W.metarTafCacheKey(list), { createdAt: now - 5 * 60000, payload });
K.dlg.doc.weather = null;
document.querySelector('#kbModal .kb-tile[data-view="weather"]').click();
const deadline = Date.now() + 60000;
const done = () => document.querySelector('#kbModal .kb-wx') || /indisponible/.test(document.querySelector('#kbModal .kb-status')?.textContent ?? '');
while (Date.now() < deadline && !done()) await new Promise((r) => setTimeout(r, 200));
return {
  icaos: list.map((a) => a.icao),
  source: document.querySelector('#kbModal .kb-section-sub')?.textContent ?? '',
  ages: [...document.querySelectorAll('#kbModal .kb-wx-age')].map((e) => `${e.textContent}${e.classList.contains('is-expired') ? ' [périmé]' : ''}`),
  raw: [...document.querySelectorAll('#kbModal .kb-raw')].map((e) => e.textContent),
};
