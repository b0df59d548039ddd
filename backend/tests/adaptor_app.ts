// Le déploiement que sert l'adaptateur HTTP de tests/backend_adaptor : les
// fonctions de convex/ sous convex-test, les clés des jetons faites au départ,
// les courriels de la console relevés pour que le test lise les codes.
import { convexTest } from "convex-test";
import { anyApi } from "convex/server";
import { ConvexError, convexToJson, jsonToConvex } from "convex/values";
import { createLocalJWKSet, exportJWK, exportPKCS8, generateKeyPair, jwtVerify } from "jose";
import schema from "../convex/schema";

const modules = import.meta.glob("../convex/**/!(*.*.*)*.*s");

export type Mail = { to: string; subject: string; code: string };

// Limites des valeurs Convex que la plateforme vérifie avant toute fonction (convex-test ne
// les vérifie pas) : un tableau d'au plus 8192 éléments, aucun nom de champ en « $ ».
export const MAX_ARRAY_LENGTH = 8192;
export function valueProblem(value: unknown, where = "args"): string | null {
  if (Array.isArray(value)) {
    if (value.length > MAX_ARRAY_LENGTH) return `${where}: array of ${value.length} values (at most ${MAX_ARRAY_LENGTH})`;
    for (let i = 0; i < value.length; i++) {
      const p = valueProblem(value[i], `${where}[${i}]`);
      if (p) return p;
    }
  } else if (typeof value === "object" && value !== null) {
    for (const [k, v] of Object.entries(value)) {
      if (k.startsWith("$")) return `${where}: field name ${JSON.stringify(k)} starts with "$"`;
      const p = valueProblem(v, `${where}.${k}`);
      if (p) return p;
    }
  }
  return null;
}

export async function makeDeployment(site: string) {
  const pair = await generateKeyPair("RS256", { extractable: true });
  const jwks = { keys: [{ use: "sig", ...(await exportJWK(pair.publicKey)) }] };
  Object.assign(process.env, {
    JWT_PRIVATE_KEY: (await exportPKCS8(pair.privateKey)).trimEnd().replace(/\n/g, " "),
    JWKS: JSON.stringify(jwks),
    CONVEX_SITE_URL: site,
    SITE_URL: site,
    SKARVEL_EMAIL_PROVIDER: "console",
  });
  const mails: Mail[] = [];
  const log = console.log.bind(console);
  console.log = (...args: unknown[]) => {
    const text = args.map(String).join(" ");
    const m = /^\[courriel\] à (\S+) : (.*)\n[^\n]*?(\d{8})/.exec(text);
    if (m) mails.push({ to: m[1], subject: m[2], code: m[3] });
    else if (!text.startsWith("`auth:store`")) log(...args);
  };
  const t = convexTest(schema, modules);
  const keySet = createLocalJWKSet(jwks as never);

  /** Le sujet d'un jeton valable, ou null (signature, émetteur, audience, expiration). */
  async function subjectOf(token: string): Promise<string | null> {
    try {
      const { payload } = await jwtVerify(token, keySet, { issuer: site, audience: "convex", algorithms: ["RS256"] });
      return typeof payload.sub === "string" ? payload.sub : null;
    } catch {
      return null;
    }
  }

  function caller(subject: string | null, ip: string | null) {
    const who = subject === null ? t : t.withIdentity({ subject, issuer: site, tokenIdentifier: `${site}|${subject}` });
    return who.withRequestMetadata({ ip: ip ?? undefined, userAgent: undefined });
  }

  /** Un appel de fonction : {ok, value} ou {ok: false, message, data}. */
  async function call(kind: "query" | "mutation" | "action", path: string, args: unknown, subject: string | null, ip: string | null) {
    const problem = valueProblem(args);
    if (problem) return { ok: false as const, invalidArgs: true as const, message: `ArgumentValidationError: ${problem}`, data: undefined };
    const [module, name] = path.split(":");
    const ref = (anyApi as any)[module.replace(/\//g, ".")][name ?? "default"];
    const who = caller(subject, ip) as any;
    try {
      const value = await who[kind](ref, jsonToConvex(args as never));
      return { ok: true as const, value: convexToJson(value ?? null) };
    } catch (error) {
      if (error instanceof ConvexError) return { ok: false as const, message: error.message, data: error.data };
      return { ok: false as const, message: error instanceof Error ? error.message : String(error), data: undefined };
    }
  }

  async function fetchSite(path: string, init: RequestInit, subject: string | null, ip: string | null) {
    return await caller(subject, ip).fetch(path, init);
  }

  return { t, mails, jwks, subjectOf, call, fetchSite };
}
