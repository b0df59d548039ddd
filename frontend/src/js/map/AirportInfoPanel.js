// Fiche terrain : panneau plein écran, diagramme à gauche, informations aéronautiques à droite,
// boutons de rôle dans la route et, pour les terrains français, carte VAC et NOTAM.
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import { state } from '../state.js';
import { t, getDateLocale } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { solarEvent, SUN_ALTITUDE_DEG, CIVIL_TWILIGHT_DEG } from '../utils/solar.js';
import { isFrenchIcao, fetchAeroNotams, aerodromesFromAeroPib } from '../data/SiaFranceManager.js';
import { notamCategoriesHtml, pibHeaderHtml } from '../ui/NotamRender.js';
import { loadNeighbour, NEIGHBOURS } from './neighbours.js';
import { loadAirfieldDiagramSvg, initAirfieldDiagramZoom } from './AirfieldDiagram.js';
import { pushEscape } from '../ui/EscapeStack.js';
import { airfieldRoutePosition } from './PointQueries.js';
import {
  sourcePropsOf, isSiaAerodrome, sourceLabel, attributionText, aptTypeLabel, trafficLabel, headingText, dimensionsText,
  surfaceText, measureText, circuitCell, runwayNotes, runwayFieldsCarried, missingRunwayFieldsNote, sortFrequencies, freqTypeLabel, elevationText,
  declinationText, fuelLabel, operatingHoursRows, updatedAtText, utcTimeText,
} from './airportInfoModel.js';
import { airportPanel } from './airportPanelServices.js';
import { frequencyWithUnit } from '../utils/frequencyText.js';

const E = escapeHtml;
let current = null; // { feature, options, el, token, zoom, releaseEscape }
let tokenSeq = 0;

function featurePosition(feature) {
  const c = feature?.geometry?.coordinates;
  const lng = Number(c?.[0]);
  const lat = Number(c?.[1]);
  return Array.isArray(c) && Number.isFinite(lat) && Number.isFinite(lng) ? { lat, lng } : null;
}

function codeOf(p, norm) {
  return String(p.icaoCode ?? norm.icao ?? '').trim().toUpperCase();
}

const row = (label, value) => (value ? `<div class="apt-kv"><span>${E(label)}</span><b>${E(value)}</b></div>` : '');
const dash = (v) => (v ? E(v) : '—');

function runwaysHtml(p) {
  const list = Array.isArray(p.runways) ? p.runways : [];
  if (!list.length) return '';
  const carried = runwayFieldsCarried(list);
  const rows = list.map((r) => {
    const main = r.mainRunway ? ` <span class="apt-main-rwy" title="${E(t('airport.mainRunway'))}">★</span>` : '';
    const c = circuitCell(r);
    const tag = c.tag ? ` <small class="apt-turn-src">${E(c.tag)}</small>` : '';
    return `<tr><td>${dash(r.designator)}${main}</td><td>${dash(headingText(r.trueHeading))}</td><td>${dash(dimensionsText(r))}</td>`
      + `<td>${dash(surfaceText(r))}</td>`
      + (carried.distances ? `<td>${dash(measureText(r.declaredDistance?.tora))}</td><td>${dash(measureText(r.declaredDistance?.lda))}</td>` : '')
      + (carried.circuit ? `<td class="apt-turn" title="${E(c.hint)}">${E(c.text)}${tag}</td>` : '')
      + '</tr>';
  }).join('');
  const warn = isSiaAerodrome(p) && list.some((r) => r.source === 'openAIP') ? `<p class="apt-warning">${E(t('airport.runway.openaipOnly'))}</p>` : '';
  const missing = missingRunwayFieldsNote(carried);
  const missingNote = missing ? `<p class="apt-warning apt-rwy-missing">${E(missing)}</p>` : '';
  const notes = list.map((r) => {
    const n = runwayNotes(r);
    return n ? `<p class="apt-rwy-note"><b>${dash(r.designator)}</b> ${E(n)}</p>` : '';
  }).join('');
  return `<section class="apt-section apt-runways"><h3>${E(t('airport.runways'))}</h3><table class="apt-table"><thead><tr>`
    + `<th>${E(t('airport.runway'))}</th><th>${E(t('airport.trueHeadings'))}</th><th>${E(t('airport.dimensions'))}</th><th>${E(t('airport.surface'))}</th>`
    + (carried.distances ? '<th>TORA</th><th>LDA</th>' : '')
    + (carried.circuit ? `<th>${E(t('airport.turnShort'))}</th>` : '')
    + `</tr></thead><tbody>${rows}</tbody></table>${warn}${missingNote}${notes}</section>`;
}

function frequenciesHtml(p) {
  const list = sortFrequencies(p.frequencies, getDateLocale());
  if (!list.length) return '';
  const rows = list.map((f) => {
    const line = [f.primary ? t('airport.inspector.primary') : '', f.publicUse === false ? t('airport.restrictedUse') : '', f.remarks ?? ''].filter(Boolean).join(' · ');
    return `<li><span class="apt-freq-name">${E(f.name || freqTypeLabel(f.type))}${line ? `<small>${E(line)}</small>` : ''}</span><b>${E(frequencyWithUnit(f))}</b></li>`;
  }).join('');
  return `<section class="apt-section apt-freqs"><h3>${E(t('airport.frequencies'))}</h3><ul>${rows}</ul></section>`;
}

function sunHtml(pos) {
  if (!pos) return '';
  const now = new Date();
  const midnight = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate()));
  const sun = solarEvent(midnight, pos.lat, pos.lng, SUN_ALTITUDE_DEG);
  const civil = solarEvent(midnight, pos.lat, pos.lng, CIVIL_TWILIGHT_DEG);
  return `<div class="apt-card"><h4>${E(t('airport.eph.title'))}</h4>${row(t('airport.eph.dawn'), utcTimeText(civil?.rise))}${row(t('airport.eph.sunrise'), utcTimeText(sun?.rise))}`
    + `${row(t('airport.eph.sunset'), utcTimeText(sun?.set))}${row(t('airport.eph.dusk'), utcTimeText(civil?.set))}</div>`;
}

function gridHtml(p, norm, pos) {
  const fuels = Array.isArray(p.services?.fuelTypes) ? p.services.fuelTypes.map(fuelLabel).join(' · ') : '';
  const elevation = elevationText(p) || elevationText({ elevation: norm.elevation, elevationUnit: norm.elevationUnit });
  const summary = [row(t('airport.altitude'), elevation), row(t('airport.declination'), declinationText(p.magneticDeclination)),
    row(t('airport.fuels'), fuels), row(t('airport.country'), p.country ? String(p.country) : '')].join('');
  const hours = operatingHoursRows(p.hoursOfOperation);
  const hoursRemarks = p.hoursOfOperation?.remarks ? `<p>${E(p.hoursOfOperation.remarks)}</p>` : '';
  const hoursHtml = hours.length || hoursRemarks
    ? `<div class="apt-card apt-hours"><h4>${E(t('airport.inspector.hours'))}</h4>${hoursRemarks}${hours.map((h) => row(h.label, h.value)).join('')}</div>` : '';
  const cards = [summary ? `<div class="apt-card"><h4>${E(t('airport.summary'))}</h4>${summary}</div>` : '', hoursHtml, sunHtml(pos)].join('');
  return cards ? `<section class="apt-section apt-grid">${cards}</section>` : '';
}

function contactText(c) {
  if (!c) return '';
  if (typeof c === 'string') return c;
  return Object.values(c).filter((v) => typeof v === 'string' && v).join(' · ');
}

function siaHtml(code) {
  if (!isFrenchIcao(code)) return '';
  return `<section class="apt-section apt-sia"><h3>${E(t('sia.section.title'))}</h3><div class="apt-sia-actions">`
    + `<button type="button" class="btn" data-apt-action="vac">${E(t('sia.vac.open'))}</button>`
    + `<button type="button" class="btn" data-apt-action="notam" aria-expanded="false">${E(t('sia.notam.aeroButton'))}</button></div>`
    + `<div class="apt-notam-zone" hidden></div><p class="apt-sia-source">${E(t('sia.section.source'))}</p></section>`;
}

function badgesHtml(p) {
  const items = [];
  if (p.type !== undefined && p.type !== null) items.push(aptTypeLabel(p.type));
  if (Array.isArray(p.trafficType) && p.trafficType.length) items.push(p.trafficType.map(trafficLabel).join(' · '));
  if (p.private) items.push(t('airport.badge.private'));
  if (p.ppr) items.push('PPR');
  if (p.skydiveActivity) items.push(t('airport.badge.skydive'));
  if (p.winchOnly) items.push(t('airport.badge.winch'));
  return items.length ? `<div class="apt-badges">${items.map((b) => `<span class="apt-badge">${E(b)}</span>`).join('')}</div>` : '';
}

function diagramCardHtml() {
  return `<div class="apt-diagram-card"><div class="apt-diagram-toolbar"><b>${E(t('airport.diagram.plan'))}</b><span class="apt-diagram-status">${E(t('airport.diagram.loading'))}</span>`
    + `<span class="apt-zoom" role="group" aria-label="${E(t('airport.diagram.zoomAria'))}">`
    + `<button type="button" data-airfield-zoom="out" title="${E(t('airport.diagram.zoomOut'))}">−</button>`
    + `<button type="button" data-airfield-zoom="reset" data-airfield-zoom-label title="${E(t('airport.diagram.resetZoom'))}">100 %</button>`
    + `<button type="button" data-airfield-zoom="in" title="${E(t('airport.diagram.zoomIn'))}">+</button></span></div>`
    + `<div class="airfield-diagram-viewport" aria-label="${E(t('airport.diagram.aria'))}"><p class="apt-diagram-wait">${E(t('airport.diagram.generating'))}<br><small>${E(t('airport.diagram.source'))}</small></p></div>`
    + `<p class="apt-diagram-help">${E(t('airport.diagram.help'))}</p></div>`;
}

function panelHtml(feature) {
  const p = sourcePropsOf(feature);
  const norm = feature?.properties ?? {};
  const code = codeOf(p, norm);
  const name = p.name || norm.name || t('airport.aptType.airport');
  const codes = [code, p.iataCode, p.altIdentifier].filter(Boolean).join(' · ') || t('airport.noCode');
  const pos = featurePosition(feature);
  const roles = pos ? `<div class="apt-roles">${['departure', 'arrival', 'alternate'].map((r) => `<button type="button" class="btn apt-role" data-apt-role="${r}" aria-pressed="false">${E(t(`airport.role.${r}`))}</button>`).join('')}</div>` : '';
  const attribution = attributionText(p);
  const contact = contactText(p.contact);
  const updated = p.updatedAt ? `<footer class="apt-footer">${E(t('airport.updatedAt'))} · ${E(updatedAtText(p.updatedAt, getDateLocale()))}</footer>` : '';
  return `<div class="apt-sheet"><header class="apt-head"><span class="apt-icon" aria-hidden="true">✈</span><div class="apt-title"><small>${E(t('airport.diagram.kicker'))}</small>`
    + `<h2>${E(name)}</h2><p class="apt-codes">${E(codes)}</p></div>${roles}<button type="button" class="apt-close" data-apt-action="close" aria-label="${E(t('airport.close'))}">×</button></header>`
    + `<div class="apt-pages"><div class="apt-page apt-page-left">${diagramCardHtml()}</div><div class="apt-page apt-page-right">`
    + `<h3 class="apt-info-heading">${E(t('airport.infoHeading'))} <small class="apt-source">${E(sourceLabel(p))}</small></h3>`
    + `${attribution ? `<p class="apt-attribution">${E(attribution)}</p>` : ''}${badgesHtml(p)}${runwaysHtml(p)}${frequenciesHtml(p)}${gridHtml(p, norm, pos)}`
    + `${contact ? `<section class="apt-section"><h3>${E(t('airport.contact'))}</h3><p>${E(contact)}</p></section>` : ''}`
    + `${p.remarks ? `<section class="apt-section"><h3>${E(t('airport.remarks'))}</h3><p>${E(p.remarks)}</p></section>` : ''}`
    + `${siaHtml(code)}${updated}</div></div></div>`;
}

const alive = (token) => current && current.token === token;

async function loadDiagram(token, { retry = false } = {}) {
  const el = current.el;
  const status = el.querySelector('.apt-diagram-status');
  const viewport = el.querySelector('.airfield-diagram-viewport');
  if (retry) {
    status.textContent = t('airport.diagram.retrying');
    viewport.classList.remove('is-unavailable');
    viewport.innerHTML = `<p class="apt-diagram-wait">${E(t('airport.diagram.querying'))}</p>`;
  }
  try {
    const svg = await loadAirfieldDiagramSvg(current.feature);
    if (!alive(token)) return;
    viewport.classList.remove('is-unavailable');
    viewport.innerHTML = svg;
    status.textContent = t('airport.diagram.ready');
    current.zoom?.destroy();
    current.zoom = initAirfieldDiagramZoom(el.querySelector('.apt-diagram-card'));
  } catch (err) {
    if (!alive(token)) return;
    const msg = failureReasonOrOwn('airfieldPlan', err, { whole: true });
    status.textContent = t('airport.diagram.unavailable');
    // Sans plan, pas de cadre blanc qui ressemble à un plan vide : l'encart dit qu'il manque.
    viewport.classList.add('is-unavailable');
    viewport.innerHTML = `<div class="apt-diagram-error"><p><b>${E(t('airport.diagram.unavailable'))}</b></p><p>${E(msg)}</p>`
      + `<button type="button" class="btn" data-apt-action="diagram-retry">${E(t('airport.diagram.retry'))}</button></div>`;
  }
}

async function refreshRoleButtons() {
  if (!current) return;
  const pos = featurePosition(current.feature);
  if (!pos) return;
  const token = current.token;
  const route = await loadNeighbour(NEIGHBOURS.route);
  if (!alive(token)) return;
  const roles = route?.getAirportRoles?.(pos) ?? {};
  for (const btn of current.el.querySelectorAll('[data-apt-role]')) btn.setAttribute('aria-pressed', roles[btn.dataset.aptRole] ? 'true' : 'false');
}

async function toggleRole(role) {
  const pos = airfieldRoutePosition(current?.feature);
  if (!pos) return;
  const route = await loadNeighbour(NEIGHBOURS.route);
  const name = { departure: 'toggleDepartureAirport', arrival: 'toggleArrivalAirport', alternate: 'toggleAlternateAirport' }[role];
  route?.[name]?.(pos);
  refreshRoleButtons();
}

async function toggleNotams(btn) {
  const zone = current.el.querySelector('.apt-notam-zone');
  const open = zone.hidden;
  zone.hidden = !open;
  btn.setAttribute('aria-expanded', open ? 'true' : 'false');
  if (open && !current.notamLoaded) loadNotams();
}

async function loadNotams() {
  const token = current.token;
  const zone = current.el.querySelector('.apt-notam-zone');
  const code = codeOf(sourcePropsOf(current.feature), current.feature?.properties ?? {});
  current.notamLoaded = true;
  zone.innerHTML = `<p class="apt-notam-wait">${E(t('sia.notam.loading'))}</p>`;
  try {
    const pib = await fetchAeroNotams([code]);
    if (!alive(token)) return;
    const list = aerodromesFromAeroPib(pib);
    const ad = list.find((a) => String(a.code ?? '').toUpperCase() === code) ?? list[0];
    zone.innerHTML = pibHeaderHtml(pib) + (ad ? notamCategoriesHtml(ad.categories ?? []) : '');
  } catch (err) {
    if (!alive(token)) return;
    current.notamLoaded = false;
    zone.innerHTML = `<p class="apt-notam-error">${E(t('sia.notam.error'))} ${E(failureReasonOrOwn('notam', err))}</p>`
      + `<button type="button" class="btn" data-apt-action="notam-retry">${E(t('airport.diagram.retry'))}</button>`;
  }
}

async function onClick(e) {
  if (!current) return;
  if (e.target === current.el) { closeAirportInfoPanel(); return; }
  const roleBtn = e.target.closest('[data-apt-role]');
  if (roleBtn) { toggleRole(roleBtn.dataset.aptRole); return; }
  const btn = e.target.closest('[data-apt-action]');
  if (!btn) return;
  const action = btn.dataset.aptAction;
  if (action === 'close') closeAirportInfoPanel();
  else if (action === 'diagram-retry') loadDiagram(current.token, { retry: true });
  else if (action === 'notam') toggleNotams(btn);
  else if (action === 'notam-retry') loadNotams();
  else if (action === 'vac') {
    const p = sourcePropsOf(current.feature);
    await airportPanel.openVac?.(codeOf(p, current.feature?.properties ?? {}), p.name ?? '');
  }
}

export function closeAirportInfoPanel() {
  if (!current) return;
  const was = current;
  current = null;
  was.zoom?.destroy();
  was.releaseEscape();
  was.el.remove();
  document.dispatchEvent(new CustomEvent('skarvel:airport-panel-closed'));
}

export function openAirportInfoPanel(feature, { focus } = {}) {
  if (current) closeAirportInfoPanel();
  const el = document.createElement('aside');
  el.id = 'airportInfoPanel';
  el.className = 'airport-info-panel';
  el.setAttribute('aria-label', t('airport.info.aria'));
  el.innerHTML = panelHtml(feature);
  const releaseEscape = pushEscape(() => closeAirportInfoPanel());
  current = { feature, options: { focus }, el, token: ++tokenSeq, zoom: null, releaseEscape, notamLoaded: false };
  el.addEventListener('click', onClick);
  document.body.appendChild(el);
  refreshRoleButtons();
  loadDiagram(current.token);
  if (focus === 'diagram') el.querySelector('.apt-diagram-card')?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  document.dispatchEvent(new CustomEvent('skarvel:airport-panel-opened', { detail: { feature } }));
}

if (typeof document !== 'undefined') {
  document.addEventListener('skarvel:language-changed', () => {
    if (current) openAirportInfoPanel(current.feature, current.options);
  });
  document.addEventListener('skarvel:airport-roles-resolved', () => refreshRoleButtons());
}
