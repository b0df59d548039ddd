// Adresses des distributions (cartes et météo) choisies par le pilote dans « Cartes et données » :
// une adresse https, vérifiée par le cœur (lecture du manifeste) avant d'être gardée en base ;
// vide, l'adresse par défaut des auteurs revient. L'adresse des cartes couvre aussi les couches
// aéronautiques et, si l'hôte en publie une, la météo : le message dit ce que l'hôte offre. Tout texte venu du cœur est inséré en texte.
import { getBridge } from '../bridge.js';
import { setWeatherDataBaseUrl, WEATHER_DATA_BASE_URL } from '../config.js';
import { t } from '../i18n.js';

const $ = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const errorText = (err) => (err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err));

const FIELDS = { map: 'dataDistributionMap', weather: 'dataDistributionWeather' };

// Texte saisi → adresse à envoyer ('' = adresse par défaut), ou un problème à afficher.
export function readAddressInput(text) {
  const value = String(text ?? '').trim();
  if (value === '') return { address: '' };
  if (!/^https:\/\/[^\s/?#@]+/i.test(value)) return { problem: t('data.distribution.https') };
  return { address: value };
}

// Ce que l'hôte vérifié offre (réponse `offers` du cœur), en une phrase ; vide sans réponse.
export function offersText(offers) {
  if (!offers || typeof offers !== 'object') return '';
  const parts = ['map', 'aero', 'weather'].filter((k) => offers[k] === true).map((k) => t(`data.distribution.part.${k}`));
  if (parts.length === 0) return '';
  const text = t('data.distribution.offers', { parts: parts.join(', ') });
  return offers.map === true && offers.aero !== true ? `${text} ${t('data.distribution.noAero')}` : text;
}

function showMessage(text, tone) {
  const el = $('dataDistributionMsg');
  if (!el) return;
  el.textContent = text;
  el.className = `data-msg ${tone ?? ''}`.trim();
}

// La base météo du front suit l'adresse en vigueur du cœur (prévient la météo quand elle change).
function applyWeatherBase(answer) {
  const effective = answer?.weather?.effective;
  if (typeof effective !== 'string' || effective === '') return;
  const before = WEATHER_DATA_BASE_URL;
  setWeatherDataBaseUrl(`${effective.replace(/\/+$/, '')}/weather/v1`);
  if (WEATHER_DATA_BASE_URL !== before && typeof document !== 'undefined') {
    document.dispatchEvent(new CustomEvent('skarvel:weather-distribution-changed', { detail: { baseUrl: WEATHER_DATA_BASE_URL } }));
  }
}

function fill(answer) {
  applyWeatherBase(answer);
  for (const [kind, id] of Object.entries(FIELDS)) {
    const input = $(id);
    const entry = answer?.[kind];
    if (!input || !entry) continue;
    input.value = typeof entry.address === 'string' ? entry.address : '';
    input.placeholder = typeof entry.builtin === 'string' ? entry.builtin : '';
  }
}

async function load() {
  const api = getBridge();
  if (!api) return;
  try {
    fill(await api.invoke('get_distribution_addresses'));
  } catch (err) {
    console.warn('[OACI] adresses des distributions indisponibles:', err);
  }
}

async function save(kind, onMapChanged) {
  const api = getBridge();
  const input = $(FIELDS[kind]);
  if (!api || !input) return;
  const read = readAddressInput(input.value);
  if (read.problem) {
    showMessage(read.problem, 'bad');
    return;
  }
  showMessage(t('data.distribution.checking'), 'mute');
  try {
    const answer = await api.invoke('set_distribution_address', { kind, address: read.address });
    fill(answer);
    const effective = answer?.[kind]?.effective ?? '';
    const saved = t(read.address ? 'data.distribution.saved' : 'data.distribution.reset', { address: effective });
    const offers = read.address ? offersText(answer?.offers) : '';
    showMessage(offers ? `${saved}\n${offers}` : saved, 'ok');
    if (kind === 'map' && typeof onMapChanged === 'function') onMapChanged();
  } catch (err) {
    showMessage(errorText(err), 'bad');
  }
}

export function initDistributionAddresses({ onMapChanged } = {}) {
  load();
  const toggle = $('dataDistributionToggle');
  const body = $('dataDistributionBody');
  toggle?.addEventListener('click', () => {
    const open = body?.hidden === true;
    if (body) body.hidden = !open;
    toggle.setAttribute('aria-expanded', String(open));
    if (open) load();
  });
  for (const kind of Object.keys(FIELDS)) {
    const button = document.querySelector(`#dataDistribution button[data-kind="${kind}"]`);
    button?.addEventListener('click', () => { save(kind, onMapChanged); });
  }
}
