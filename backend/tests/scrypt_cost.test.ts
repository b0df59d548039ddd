// Le parcours complet au vrai coût de hachage (Scrypt de Lucia), que les autres fichiers
// remplacent par un hachage d'essai (cheap_scrypt.ts).
import { describe, expect, test, vi } from "vitest";
import { Scrypt } from "lucia";
import { api } from "../convex/_generated/api";
import { deployment, password, signedUp, verify } from "./harness";

vi.unmock("@convex-dev/auth/providers/Password");

describe("password hashing at its real cost", () => {
  test("the stored secret is Lucia's scrypt; the password signs in, another one is refused", async () => {
    const { t, mails } = await deployment();
    await signedUp(t, mails, "s@club.fr");
    const accounts = await t.run((ctx) => ctx.db.query("authAccounts").collect());
    expect(accounts).toHaveLength(1);
    const secret = accounts[0].secret!;
    expect(secret).toMatch(/^[0-9a-f]{32}:[0-9a-f]{128}$/);
    expect(await new Scrypt().verify(secret, "motdepasse-42")).toBe(true);
    const signIn = await t.action(api.auth.signIn, password({ email: "s@club.fr", password: "motdepasse-42", flow: "signIn" }));
    await verify(signIn.tokens!.token);
    await expect(
      t.action(api.auth.signIn, password({ email: "s@club.fr", password: "pas-le-bon-42", flow: "signIn" })),
    ).rejects.toMatchObject({ data: expect.objectContaining({ code: "invalidCredentials" }) });
  });
});
