// Échecs des services extérieurs : une seule table des sortes d'échec du client HTTP et des
// statuts HTTP vers une phrase courte en français (ce qui manque, quoi faire). Le détail du
// transport (hôte, texte de curl, corps d'erreur) ne va qu'au journal, jamais à l'écran.
import { t } from '../i18n.js';

// Sortes reconnues : celles du client natif (connect, timeout, tooLarge, cancelled, protocol,
// other) et celles que la page constate elle-même (http, notFound, badAnswer, local).
const FAILURE_KINDS = Object.freeze([
  'connect', 'timeout', 'tooLarge', 'cancelled', 'protocol', 'other', 'http', 'notFound', 'badAnswer', 'local',
]);

// Services que le pilote rencontre ; chacun a sa phrase « ce qui est indisponible ».
export const FAILURE_SERVICES = Object.freeze([
  'vac', 'notam', 'supaip', 'weather', 'metar', 'basemap', 'airfieldPlan', 'install', 'layers', 'catalog', 'search',
]);

// Textes fixes du client natif (core/http_client_errors.cpp) et des services qui le citent.
const TEXT_RULES = [
  ['cancelled', /annulée?|\bcancel/i],
  ['timeout', /délai (?:de connexion|total|de lecture) dépassé|timed?\s?out|\btime-out\b/i],
  ['tooLarge', /trop volumineuse|trop volumineux|too large/i],
  ['connect', /connexion impossible|could not resolve|couldn't connect|could not connect|connection refused|injoignable|unreachable|network is unreachable/i],
  ['protocol', /échange interrompu|protocole refusé|trop de redirections|redirection refusée/i],
  ['other', /échec de la requête vers/i],
];

const HTTP_IN_TEXT = /\bHTTP\s+(\d{3})\b/;

function textOf(value) {
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object') {
    if (typeof value.message === 'string') return value.message;
    if (typeof value.error === 'string') return value.error;
    if (typeof value.body === 'string') return bodyText(value.body);
  }
  return value === null || value === undefined ? '' : String(value);
}

// Le corps d'une réponse d'erreur des relais : {"error": "..."} ou du texte brut.
function bodyText(body) {
  const text = String(body ?? '');
  if (text.trimStart().startsWith('{')) {
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed.error === 'string') return parsed.error;
    } catch {
      // corps JSON tronqué : on lit le texte tel quel
    }
  }
  return text;
}

function kindOfText(text) {
  for (const [kind, re] of TEXT_RULES) if (re.test(text)) return kind;
  return null;
}

function kindOfStatus(status) {
  if (status === 404 || status === 410) return 'notFound';
  if (status === 504 || status === 408) return 'timeout';
  if (status === 413) return 'tooLarge';
  return 'http';
}

// Sorte d'un échec : chaîne (erreur d'IPC), Error, {code, message}, {kind}, ou réponse lue
// {status, body}. Le texte du client l'emporte sur le statut : un relais répond 502 quand
// l'hôte est injoignable, et c'est l'absence de réseau que le pilote doit lire.
export function classifyFailure(failure) {
  if (failure && typeof failure === 'object') {
    if (typeof failure.kind === 'string' && FAILURE_KINDS.includes(failure.kind)) {
      return { kind: failure.kind, status: Number.isInteger(failure.status) ? failure.status : null };
    }
    if (failure.name === 'AbortError') return { kind: 'cancelled', status: null };
    // fetch() rejette d'un TypeError quand le serveur local ne répond pas.
    if (failure.name === 'TypeError' && /fetch|load failed|network/i.test(String(failure.message))) {
      return { kind: 'local', status: null };
    }
    if (failure.name === 'SyntaxError') return { kind: 'badAnswer', status: null };
  }
  const status = failure && typeof failure === 'object' && Number.isInteger(failure.status) ? failure.status : null;
  const text = textOf(failure);
  const byText = kindOfText(text);
  if (byText) return { kind: byText, status };
  if (status !== null && status >= 400) return { kind: kindOfStatus(status), status };
  const m = HTTP_IN_TEXT.exec(text);
  if (m) {
    const code = Number(m[1]);
    return { kind: kindOfStatus(code), status: code };
  }
  if (/illisible|invalide|unreadable|invalid json|unexpected token/i.test(text)) return { kind: 'badAnswer', status };
  return { kind: 'other', status };
}

// Phrase pour le pilote : « {sorte} : {service indisponible}. {que faire} ». Construite de la
// seule table des textes : rien du texte reçu n'y passe.
export function failureSentence(service, failure) {
  const svc = FAILURE_SERVICES.includes(service) ? service : 'other';
  const { kind } = classifyFailure(failure);
  const own = `outside.${svc}.${kind}`;
  const ownText = t(own);
  if (ownText !== own) return ownText;
  const what = t(`outside.what.${svc}`);
  const head = t(`outside.kind.${kind}`, { what });
  const hint = hintOf(svc, kind);
  return hint ? `${head} ${hint}` : head;
}

// Ce qu'il faut faire après un échec de cette sorte pour ce service (vide quand rien).
export function failureHint(service, kind) {
  return hintOf(FAILURE_SERVICES.includes(service) ? service : 'other', kind);
}

function hintOf(svc, kind) {
  const own = `outside.hint.${svc}.${kind}`;
  if (t(own) !== own) return t(own);
  const common = `outside.hint.${kind}`;
  return t(common) !== common ? t(common) : '';
}

// La raison seule, pour les textes fixes qui nomment déjà ce qui manque (« NOTAM indisponibles :
// {raison} », « {pays} : {raison} ») : « pas de réseau. Vérifiez la connexion puis réessayez. »
export function failureReason(service, failure) {
  const svc = FAILURE_SERVICES.includes(service) ? service : 'other';
  const { kind } = classifyFailure(failure);
  const reason = t(`outside.reason.${kind}`);
  const hint = hintOf(svc, kind);
  return hint ? `${reason}. ${hint}` : `${reason}.`;
}

// Texte d'un échec dans une phrase fixe qui nomme déjà ce qui manque : la raison courte quand
// c'est un échec de service (réponse HTTP gardée, fetch rejeté, texte du client natif), le texte
// tel quel quand c'est un message propre au programme. Le détail va au journal.
// `whole` : la phrase entière (texte montré seul) plutôt que la raison.
export function failureReasonOrOwn(service, err, { whole = false, log = console } = {}) {
  const failure = err?.failure ?? err;
  const { kind, status } = classifyFailure(failure);
  const ownText = kind === 'other' && status === null && !err?.failure && !(err instanceof TypeError);
  if (ownText) return String(err?.message ?? err ?? '');
  log?.warn?.(`[${service}] échec ${kind}${status ? ` (HTTP ${status})` : ''}: ${textOf(failure)}`);
  return whole ? failureSentence(service, failure) : failureReason(service, failure);
}

// Journal d'abord (le détail du transport), puis la phrase.
export function reportFailure(service, failure, log = console) {
  const { kind, status } = classifyFailure(failure);
  const detail = textOf(failure);
  log?.warn?.(`[${service}] échec ${kind}${status ? ` (HTTP ${status})` : ''}: ${detail}`);
  return failureSentence(service, failure);
}

// Échec lu d'une réponse fetch non réussie : statut et début du corps (pour le journal).
export async function responseFailure(res) {
  let body = '';
  try {
    body = (await res.text()).slice(0, 2000);
  } catch {
    body = '';
  }
  return { status: res.status, body };
}
