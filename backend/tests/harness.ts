// Banc commun : un déploiement convex-test neuf, les clés de signature des
// jetons dans l'environnement, les courriels relevés au lieu d'être envoyés.
import { convexTest } from "convex-test";
import { exportJWK, exportPKCS8, generateKeyPair, createLocalJWKSet, jwtVerify } from "jose";
import { vi } from "vitest";
import schema from "../convex/schema";
import { api } from "../convex/_generated/api";

export const modules = import.meta.glob("../convex/**/!(*.*.*)*.*s");
export const SITE = "https://skarvel-test.convex.site";

let keys: { privateKey: string; jwks: string } | null = null;

export async function signingKeys() {
  if (keys === null) {
    const pair = await generateKeyPair("RS256", { extractable: true });
    const jwk = await exportJWK(pair.publicKey);
    keys = {
      privateKey: (await exportPKCS8(pair.privateKey)).trimEnd().replace(/\n/g, " "),
      jwks: JSON.stringify({ keys: [{ use: "sig", ...jwk }] }),
    };
  }
  return keys;
}

export type Mail = { to: string; subject: string; code: string };

export async function deployment(env: Record<string, string | undefined> = {}) {
  const k = await signingKeys();
  const settings: Record<string, string | undefined> = {
    JWT_PRIVATE_KEY: k.privateKey,
    JWKS: k.jwks,
    CONVEX_SITE_URL: SITE,
    SITE_URL: SITE,
    SKARVEL_EMAIL_PROVIDER: "console",
    ...env,
  };
  for (const [name, value] of Object.entries(settings)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
  const mails: Mail[] = [];
  const log = console.log;
  vi.spyOn(console, "log").mockImplementation((...args: unknown[]) => {
    const text = args.map(String).join(" ");
    const m = /^\[courriel\] à (\S+) : (.*)\n[^\n]*?(\d{8})/.exec(text);
    if (m) mails.push({ to: m[1], subject: m[2], code: m[3] });
    else log(...args);
  });
  const t = convexTest(schema, modules);
  return { t, mails };
}

type T = Awaited<ReturnType<typeof deployment>>["t"];

/** Vérifie un jeton comme le client : RS256 contre le jeu de clés, émetteur, audience. */
export async function verify(token: string) {
  const k = await signingKeys();
  const { payload } = await jwtVerify(token, createLocalJWKSet(JSON.parse(k.jwks)), {
    issuer: SITE,
    audience: "convex",
    algorithms: ["RS256"],
  });
  return payload;
}

/** L'identité que le déploiement tire d'un jeton vérifié. */
export async function as(t: T, token: string) {
  const claims = await verify(token);
  return t.withIdentity({ subject: claims.sub as string, issuer: SITE, tokenIdentifier: `${SITE}|${claims.sub}` });
}

export const password = (params: Record<string, unknown>) => ({ provider: "password", params });

/** Compte créé et vérifié ; renvoie ses jetons. */
export async function signedUp(t: T, mails: Mail[], email: string, secret = "motdepasse-42") {
  const started = await t.action(api.auth.signIn, password({ email, password: secret, flow: "signUp" }));
  if (!started.started) throw new Error("sign-up did not start");
  const code = mails.filter((m) => m.to === email).at(-1)!.code;
  const done = await t.action(api.auth.signIn, password({ email, code, flow: "email-verification" }));
  return done.tokens as { token: string; refreshToken: string };
}
