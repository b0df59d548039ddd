import { afterEach, describe, expect, test, vi } from "vitest";
import { deployment, as, signedUp, SITE } from "./harness";
import { MAX_PER_ADDRESS, MAX_PER_USER, MAX_SCREENSHOT_BYTES } from "../convex/issues";

afterEach(() => vi.restoreAllMocks());

// Une image PNG de 1 × 1 pixel.
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const body = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    kind: "bug",
    title: "Carte vide",
    description: "La carte reste vide après le zoom.",
    context: { version: "0.34.3", "clé accentuée": [1, 2] },
    screenshot: null,
    screenshotError: null,
    ...extra,
  });
const post = (text: string) => ({ method: "POST", headers: { "Content-Type": "application/json" }, body: text });

async function pilot(email = "p@club.fr") {
  const { t, mails } = await deployment();
  const tokens = await signedUp(t, mails, email);
  return { t, mails, user: await as(t, tokens.token) };
}

describe("POST /issues/report", () => {
  test("the report and its screenshot are stored; the reply names both", async () => {
    const { t, user } = await pilot();
    const response = await user.fetch("/issues/report", post(body({ screenshot: PNG })));
    expect(response.status).toBe(200);
    const reply = await response.json();
    expect(reply.issueUrl).toMatch(new RegExp(`^${SITE}/issues/report/`));
    expect(typeof reply.screenshotUrl).toBe("string");
    expect(reply.screenshotError).toBeUndefined();
    const stored = await t.run(async (ctx) => {
      const [r] = await ctx.db.query("issueReports").collect();
      const blob = await ctx.storage.get(r.screenshot!);
      return { ...r, size: blob!.size };
    });
    expect(stored).toMatchObject({ kind: "bug", title: "Carte vide", size: 70 });
    expect(JSON.parse(stored.context)).toEqual({ version: "0.34.3", "clé accentuée": [1, 2] });
  });

  test("a capture error from the program comes back; no screenshot is stored", async () => {
    const { t, user } = await pilot();
    const reply = await (await user.fetch("/issues/report", post(body({ screenshotError: "capture écran: fenêtre introuvable" })))).json();
    expect(reply).toEqual({ issueUrl: expect.any(String), screenshotError: "capture écran: fenêtre introuvable" });
    expect(await t.run(async (ctx) => (await ctx.db.query("issueReports").first())!.screenshot === undefined)).toBe(true);
  });

  test.each([
    ["an oversized screenshot", "A".repeat(Math.ceil(MAX_SCREENSHOT_BYTES / 3) * 4 + 4), /trop volumineuse/],
    ["a screenshot that is not a PNG", btoa("GIF89a-pas-une-image"), /PNG attendu/],
  ])("%s: the report still goes, without it, saying why", async (_label, screenshot, why) => {
    const { user } = await pilot();
    const response = await user.fetch("/issues/report", post(body({ screenshot })));
    expect(response.status).toBe(200);
    const reply = await response.json();
    expect(reply.screenshotUrl).toBeUndefined();
    expect(reply.screenshotError).toMatch(why);
  });

  test.each([
    ["no session", null, body(), 401],
    ["a body that is not JSON", "token", "pas du json", 400],
    ["a report without description", "token", JSON.stringify({ kind: "bug", title: "x" }), 400],
    ["a description over the limit", "token", body({ description: "x".repeat(20_001) }), 413],
  ])("refused: %s", async (_label, who, text, status) => {
    const { t, user } = await pilot();
    const response = await (who === null ? t : user).fetch("/issues/report", post(text));
    expect(response.status).toBe(status);
    expect(typeof (await response.json()).error).toBe("string");
    expect(await t.run(async (ctx) => (await ctx.db.query("issueReports").collect()).length)).toBe(0);
  });

  test("rate limits per user and per address", async () => {
    const { t, mails, user } = await pilot();
    for (let i = 0; i < MAX_PER_USER; i++) expect((await user.fetch("/issues/report", post(body()))).status).toBe(200);
    const refused = await user.fetch("/issues/report", post(body({ screenshot: PNG })));
    expect(refused.status).toBe(429);
    expect((await refused.json()).error).toMatch(/trop de signalements/);
    // Le refus ne laisse pas de capture orpheline.
    expect(await t.run(async (ctx) => (await ctx.db.system.query("_storage").collect()).length)).toBe(0);

    // D'autres comptes derrière la même adresse : la limite de l'adresse tient.
    let sent = 0;
    for (let u = 0; sent < MAX_PER_ADDRESS; u++) {
      const other = (await as(t, (await signedUp(t, mails, `u${u}@club.fr`)).token)).withRequestMetadata({ ip: "192.0.2.7" });
      for (let i = 0; i < MAX_PER_USER && sent < MAX_PER_ADDRESS; i++, sent++)
        expect((await other.fetch("/issues/report", post(body()))).status).toBe(200);
    }
    const last = (await as(t, (await signedUp(t, mails, "dernier@club.fr")).token)).withRequestMetadata({ ip: "192.0.2.7" });
    expect((await last.fetch("/issues/report", post(body()))).status).toBe(429);
    const elsewhere = (await as(t, (await signedUp(t, mails, "ailleurs@club.fr")).token)).withRequestMetadata({ ip: "198.51.100.1" });
    expect((await elsewhere.fetch("/issues/report", post(body()))).status).toBe(200);
  });
});
