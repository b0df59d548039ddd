import { afterEach, describe, expect, test, vi } from "vitest";
import { api } from "../convex/_generated/api";
import { as, deployment, password, signedUp, verify, SITE } from "./harness";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const code = (c: string) => ({ data: expect.objectContaining({ code: c }) });

describe("auth:signIn with the password provider", () => {
  test("sign-up sends a code, verification opens a session the client can verify", async () => {
    const { t, mails } = await deployment();
    const reply = await t.action(api.auth.signIn, password({ email: "a@club.fr", password: "motdepasse-42", flow: "signUp" }));
    expect(reply).toEqual({ started: true });
    expect(mails).toHaveLength(1);
    expect(mails[0].to).toBe("a@club.fr");
    const done = await t.action(api.auth.signIn, password({ email: "a@club.fr", code: mails[0].code, flow: "email-verification" }));
    const claims = await verify(done.tokens!.token);
    expect(claims.iss).toBe(SITE);
    expect(claims.aud).toBe("convex");
    expect(claims.exp! - claims.iat!).toBe(3600);
    expect(typeof done.tokens!.refreshToken).toBe("string");
    const me = await (await as(t, done.tokens!.token)).query(api.users.me, {});
    expect(me).toMatchObject({ email: "a@club.fr", role: null });
  });

  test("sign-in before verification sends a new code; after it, tokens", async () => {
    const { t, mails } = await deployment();
    await t.action(api.auth.signIn, password({ email: "b@club.fr", password: "motdepasse-42", flow: "signUp" }));
    const again = await t.action(api.auth.signIn, password({ email: "b@club.fr", password: "motdepasse-42", flow: "signIn" }));
    expect(again).toEqual({ started: true });
    expect(mails).toHaveLength(2);
    // Le premier code a été remplacé par le second.
    await expect(
      t.action(api.auth.signIn, password({ email: "b@club.fr", code: mails[0].code, flow: "email-verification" })),
    ).rejects.toMatchObject(code("invalidCode"));
    const done = await t.action(api.auth.signIn, password({ email: "b@club.fr", code: mails[1].code, flow: "email-verification" }));
    expect(done.tokens).toBeTruthy();
    const signIn = await t.action(api.auth.signIn, password({ email: "b@club.fr", password: "motdepasse-42", flow: "signIn" }));
    expect(Object.keys(signIn)).toEqual(["tokens"]);
    await verify(signIn.tokens!.token);
  });

  test.each([
    ["wrong password", { email: "c@club.fr", password: "pas-le-bon-42", flow: "signIn" }, "invalidCredentials"],
    ["unknown address", { email: "x@club.fr", password: "motdepasse-42", flow: "signIn" }, "invalidCredentials"],
    ["address taken", { email: "c@club.fr", password: "autre-mdp-42", flow: "signUp" }, "emailTaken"],
    ["short password", { email: "d@club.fr", password: "court", flow: "signUp" }, "weakPassword"],
    ["wrong code", { email: "c@club.fr", code: "00000000", flow: "email-verification" }, "invalidCode"],
  ])("refused: %s", async (_label, params, expected) => {
    const { t, mails } = await deployment();
    await signedUp(t, mails, "c@club.fr");
    await expect(t.action(api.auth.signIn, password(params))).rejects.toMatchObject(code(expected));
  });

  test("ten failed attempts in an hour lock the address", async () => {
    const { t, mails } = await deployment();
    await signedUp(t, mails, "e@club.fr");
    const wrong = password({ email: "e@club.fr", password: "pas-le-bon-42", flow: "signIn" });
    for (let i = 0; i < 10; i++) await expect(t.action(api.auth.signIn, wrong)).rejects.toMatchObject(code("invalidCredentials"));
    await expect(
      t.action(api.auth.signIn, password({ email: "e@club.fr", password: "motdepasse-42", flow: "signIn" })),
    ).rejects.toMatchObject(code("rateLimited"));
  });

  test("password reset in two steps signs in with the new password and ends the old sessions", async () => {
    const { t, mails } = await deployment();
    const old = await signedUp(t, mails, "f@club.fr");
    expect(await t.action(api.auth.signIn, password({ email: "f@club.fr", flow: "reset" }))).toEqual({ started: true });
    const resetCode = mails.at(-1)!;
    expect(resetCode.subject).toContain("réinitialisation");
    await expect(
      t.action(api.auth.signIn, password({ email: "f@club.fr", code: "12345678", newPassword: "nouveau-mdp-42", flow: "reset-verification" })),
    ).rejects.toMatchObject(code("invalidCode"));
    const done = await t.action(
      api.auth.signIn,
      password({ email: "f@club.fr", code: resetCode.code, newPassword: "nouveau-mdp-42", flow: "reset-verification" }),
    );
    await verify(done.tokens!.token);
    await expect((await as(t, old.token)).query(api.users.me, {})).rejects.toMatchObject(code("unauthenticated"));
    await expect(
      t.action(api.auth.signIn, password({ email: "f@club.fr", password: "motdepasse-42", flow: "signIn" })),
    ).rejects.toMatchObject(code("invalidCredentials"));
    const signIn = await t.action(api.auth.signIn, password({ email: "f@club.fr", password: "nouveau-mdp-42", flow: "signIn" }));
    expect(signIn.tokens).toBeTruthy();
  });

  test("without an e-mail provider sign-up and reset are refused with their codes, nothing created", async () => {
    const { t } = await deployment({ SKARVEL_EMAIL_PROVIDER: undefined });
    await expect(
      t.action(api.auth.signIn, password({ email: "g@club.fr", password: "motdepasse-42", flow: "signUp" })),
    ).rejects.toMatchObject(code("signUpUnavailable"));
    await expect(t.action(api.auth.signIn, password({ email: "g@club.fr", flow: "reset" }))).rejects.toMatchObject(
      code("resetUnavailable"),
    );
    expect(await t.run(async (ctx) => (await ctx.db.query("users").collect()).length)).toBe(0);
  });
});

describe("session renewal and sign-out", () => {
  test("a refresh token gives a new pair; one replayed after the chain moved on ends the session", async () => {
    const { t, mails } = await deployment();
    const first = await signedUp(t, mails, "h@club.fr");
    const renewed = await t.action(api.auth.signIn, { refreshToken: first.refreshToken });
    expect(renewed.tokens!.refreshToken).not.toBe(first.refreshToken);
    await verify(renewed.tokens!.token);
    const next = await t.action(api.auth.signIn, { refreshToken: renewed.tokens!.refreshToken });
    // Premier usage il y a 11 s : hors de la fenêtre de 10 s où un client peut le présenter deux fois.
    await t.run(async (ctx) => {
      for (const r of await ctx.db.query("authRefreshTokens").collect())
        if (r.firstUsedTime !== undefined) await ctx.db.patch(r._id, { firstUsedTime: Date.now() - 11_000 });
    });
    await expect(t.action(api.auth.signIn, { refreshToken: first.refreshToken })).rejects.toMatchObject(code("unauthenticated"));
    // La réutilisation a fermé la session : le jeton renouvelé n'ouvre plus rien.
    await expect(t.action(api.auth.signIn, { refreshToken: next.tokens!.refreshToken })).rejects.toMatchObject(
      code("unauthenticated"),
    );
    await expect((await as(t, next.tokens!.token)).query(api.users.me, {})).rejects.toMatchObject(code("unauthenticated"));
  });

  test("an expired session and a signed-out session are refused", async () => {
    const { t, mails } = await deployment();
    const tokens = await signedUp(t, mails, "i@club.fr");
    const user = await as(t, tokens.token);
    expect((await user.query(api.users.me, {})).email).toBe("i@club.fr");
    await t.run(async (ctx) => {
      for (const s of await ctx.db.query("authSessions").collect()) await ctx.db.patch(s._id, { expirationTime: Date.now() - 1 });
    });
    await expect(user.query(api.users.me, {})).rejects.toMatchObject(code("unauthenticated"));

    const other = await t.action(api.auth.signIn, password({ email: "i@club.fr", password: "motdepasse-42", flow: "signIn" }));
    const signedIn = await as(t, other.tokens!.token);
    expect((await signedIn.query(api.users.me, {})).email).toBe("i@club.fr");
    await signedIn.action(api.auth.signOut, {});
    await expect(signedIn.query(api.users.me, {})).rejects.toMatchObject(code("unauthenticated"));
    await expect(t.query(api.users.me, {})).rejects.toMatchObject(code("unauthenticated"));
  });

  test("a role set on the user travels in the token", async () => {
    const { t, mails } = await deployment();
    await signedUp(t, mails, "j@club.fr");
    await t.run(async (ctx) => {
      const u = (await ctx.db.query("users").collect())[0];
      await ctx.db.patch(u._id, { role: "instructeur" });
    });
    const signIn = await t.action(api.auth.signIn, password({ email: "j@club.fr", password: "motdepasse-42", flow: "signIn" }));
    expect((await verify(signIn.tokens!.token)).skarvel_role).toBe("instructeur");
  });
});

describe("key set", () => {
  test("/.well-known/jwks.json serves the key that verifies the tokens", async () => {
    const { t } = await deployment();
    const response = await t.fetch("/.well-known/jwks.json");
    expect(response.status).toBe(200);
    const jwks = await response.json();
    expect(jwks.keys[0]).toMatchObject({ kty: "RSA", use: "sig" });
    expect(jwks.keys[0].n).toMatch(/^[A-Za-z0-9_-]+$/);
  });
});
