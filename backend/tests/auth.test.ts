import { describe, expect, test } from "vitest";
import { api } from "../convex/_generated/api";
import { as, deployment, password, signedUp, verify, SITE } from "./harness";

describe("auth", () => {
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
    expect(typeof done.tokens!.refreshToken).toBe("string");
    const me = await (await as(t, done.tokens!.token)).query(api.users.me, {});
    expect(me.email).toBe("a@club.fr");
  });
});
