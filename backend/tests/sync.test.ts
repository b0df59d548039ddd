import { afterEach, describe, expect, test, vi } from "vitest";
import { api } from "../convex/_generated/api";
import { as, deployment, password, signedUp } from "./harness";

afterEach(() => vi.restoreAllMocks());

const code = (c: string) => ({ data: expect.objectContaining({ code: c }) });
const empty = { navigations: [], aircraft: [], waypoints: [], tracks: [], settings: [], deletions: [] };
const zero = { navigations: 0, aircraft: 0, waypoints: 0, settings: 0, tracks: 0 };

const nav = (navId: string, updatedAt: number, name = `Nav ${navId}`) => ({
  navId,
  name,
  navDate: "2026-06-01",
  sortOrder: 1,
  doc: { legs: [{ from: "LFPN", to: "LFOB" }], name },
  updatedAt,
});
const waypoint = (id: string, lat: number) => ({
  waypointId: id,
  name: "Château",
  doc: { id, name: "Château", lat, lng: 2.1, note: "", createdAt: "2026-06-01T10:00:00+00:00", updatedAt: "2026-06-01T10:00:00+00:00" },
  updatedAt: 1000,
});
const track = (trackId: string, bytes = 10) => ({
  trackId,
  name: "Vol",
  startedAt: 5,
  doc: { points: "x".repeat(bytes) },
  updatedAt: 6,
});

async function twoInstallations(email = "pilote@club.fr") {
  const { t, mails } = await deployment();
  const first = await signedUp(t, mails, email);
  const second = await t.action(api.auth.signIn, password({ email, password: "motdepasse-42", flow: "signIn" }));
  return { t, mails, a: await as(t, first.token), b: await as(t, second.tokens!.token) };
}

describe("sync:push and sync:pull", () => {
  test("every kind round-trips in the pulled form; the cursor only grows across two installations", async () => {
    const { a, b } = await twoInstallations();
    const prefs = { key: "prefs.shared", value: { language: "fr", routeVisible: true }, updatedAt: 7 };
    expect(
      await a.mutation(api.sync.push, {
        ...empty,
        navigations: [nav("n1", 100)],
        aircraft: [{ profileId: "p1", name: "F-GABC", doc: { id: "p1", registration: "F-GABC" }, updatedAt: 3 }],
        waypoints: [waypoint("w1", 48.5)],
        tracks: [track("t1")],
        settings: [prefs],
      }),
    ).toEqual({ conflicts: [] });
    const aFirst = await a.query(api.sync.pull, { cursors: zero, limit: 200 });
    await b.mutation(api.sync.push, { ...empty, navigations: [nav("n2", 200)] });

    const all = await b.query(api.sync.pull, { cursors: zero, limit: 200 });
    expect(all.navigations.items).toEqual([nav("n1", 100), nav("n2", 200)]);
    expect(all.aircraft.items[0]).toMatchObject({ profileId: "p1", doc: { registration: "F-GABC" } });
    expect(all.waypoints.items).toEqual([waypoint("w1", 48.5)]);
    expect(all.tracks.items).toEqual([track("t1")]);
    expect(all.settings.items).toEqual([prefs]);
    for (const section of Object.values(all)) expect(section.hasMore).toBe(false);

    // A, qui a tiré avant l'envoi de B, ne reçoit que le nouveau.
    const cursors = Object.fromEntries(Object.entries(all).map(([k, s]) => [k, s.cursor]));
    const aCursors = Object.fromEntries(Object.entries(aFirst).map(([k, s]) => [k, s.cursor]));
    const fromA = await a.query(api.sync.pull, { cursors: aCursors, limit: 200 });
    expect(fromA.navigations.items).toEqual([nav("n2", 200)]);
    expect(fromA.navigations.cursor).toBe(cursors.navigations);
    expect(fromA.aircraft.items).toEqual([]);

    // Une modification reprend une séquence plus haute que tous les curseurs donnés.
    await a.mutation(api.sync.push, { ...empty, navigations: [nav("n1", 300, "Renommée")] });
    const after = await b.query(api.sync.pull, { cursors, limit: 200 });
    expect(after.navigations.items).toEqual([nav("n1", 300, "Renommée")]);
    expect(after.navigations.cursor).toBeGreaterThan(cursors.navigations);
    for (const kind of ["aircraft", "waypoints", "tracks", "settings"] as const) {
      expect(after[kind]).toEqual({ items: [], cursor: cursors[kind], hasMore: false });
    }
  });

  test("the limit pages the pull with hasMore", async () => {
    const { a } = await twoInstallations();
    await a.mutation(api.sync.push, { ...empty, navigations: [1, 2, 3, 4, 5].map((i) => nav(`n${i}`, i)) });
    const seen: string[] = [];
    let cursors = { ...zero };
    for (let pass = 0; pass < 5; pass++) {
      const r = await a.query(api.sync.pull, { cursors, limit: 2 });
      seen.push(...r.navigations.items.map((i: { navId: string }) => i.navId));
      cursors = { ...cursors, navigations: r.navigations.cursor };
      if (!r.navigations.hasMore) break;
    }
    expect(seen).toEqual(["n1", "n2", "n3", "n4", "n5"]);
  });

  test("a deletion travels as a tombstone; an older copy pushed afterwards loses", async () => {
    const { a, b } = await twoInstallations();
    await a.mutation(api.sync.push, { ...empty, navigations: [nav("n1", 100)] });
    await b.mutation(api.sync.push, { ...empty, deletions: [{ entity: "navigation", id: "n1", deletedAt: 150 }] });
    const pulled = await a.query(api.sync.pull, { cursors: zero, limit: 200 });
    expect(pulled.navigations.items).toEqual([{ navId: "n1", deletedAt: 150 }]);
    const late = await a.mutation(api.sync.push, { ...empty, navigations: [nav("n1", 120)] });
    expect(late).toEqual({ conflicts: [{ entity: "navigation", winner: { navId: "n1", deletedAt: 150 } }] });
  });

  test("a conflict answers the account's newer version; equal times replace it", async () => {
    const { a, b } = await twoInstallations();
    await a.mutation(api.sync.push, { ...empty, navigations: [nav("n1", 500, "Version A")], waypoints: [waypoint("w1", 45)] });
    const reply = await b.mutation(api.sync.push, {
      ...empty,
      navigations: [nav("n1", 400, "Version B")],
      deletions: [{ entity: "waypoint", id: "w1", deletedAt: 10 }],
    });
    expect(reply.conflicts).toEqual([
      { entity: "navigation", winner: nav("n1", 500, "Version A") },
      { entity: "waypoint", winner: waypoint("w1", 45) },
    ]);
    expect((await b.mutation(api.sync.push, { ...empty, navigations: [nav("n1", 500, "Version B")] })).conflicts).toEqual([]);
    const pulled = await a.query(api.sync.pull, { cursors: zero, limit: 200 });
    expect(pulled.navigations.items).toEqual([nav("n1", 500, "Version B")]);
  });

  test("another user's ids reach only one's own documents", async () => {
    const { t, mails } = await deployment();
    const alice = await as(t, (await signedUp(t, mails, "alice@club.fr")).token);
    const bob = await as(t, (await signedUp(t, mails, "bob@club.fr")).token);
    await alice.mutation(api.sync.push, { ...empty, navigations: [nav("n1", 100, "Alice")] });
    // Bob envoie le même identifiant, plus récent, puis le supprime.
    expect((await bob.mutation(api.sync.push, { ...empty, navigations: [nav("n1", 900, "Bob")] })).conflicts).toEqual([]);
    await bob.mutation(api.sync.push, { ...empty, deletions: [{ entity: "navigation", id: "n1", deletedAt: 950 }] });
    expect((await bob.query(api.sync.pull, { cursors: zero, limit: 200 })).navigations.items).toEqual([
      { navId: "n1", deletedAt: 950 },
    ]);
    expect((await alice.query(api.sync.pull, { cursors: zero, limit: 200 })).navigations.items).toEqual([
      nav("n1", 100, "Alice"),
    ]);
    // Un curseur négatif ou énorme ne montre rien d'autre.
    expect((await bob.query(api.sync.pull, { cursors: { navigations: -5 }, limit: 200 })).navigations.items).toHaveLength(1);
  });

  test.each([
    ["waypoint outside the globe", { waypoints: [waypoint("w1", 91)] }, "invalidDocument"],
    ["waypoint whose doc names another id", { waypoints: [{ ...waypoint("w1", 45), waypointId: "w2" }] }, "invalidDocument"],
    ["navigation without id", { navigations: [{ ...nav("n1", 1), navId: "" }] }, "invalidDocument"],
    ["navigation with a text time", { navigations: [{ ...nav("n1", 1), updatedAt: "hier" }] }, "invalidDocument"],
    ["aircraft whose doc is text", { aircraft: [{ profileId: "p1", name: "x", doc: "texte", updatedAt: 1 }] }, "invalidDocument"],
    ["setting other than prefs.shared", { settings: [{ key: "prefs", value: {}, updatedAt: 1 }] }, "invalidDocument"],
    ["deletion of an unknown entity", { deletions: [{ entity: "setting", id: "x", deletedAt: 1 }] }, "invalidDocument"],
    ["201 navigations", { navigations: Array.from({ length: 201 }, (_, i) => nav(`n${i}`, 1)) }, "batchTooLarge"],
    ["6 tracks", { tracks: Array.from({ length: 6 }, (_, i) => track(`t${i}`)) }, "batchTooLarge"],
    ["201 deletions", { deletions: Array.from({ length: 201 }, (_, i) => ({ entity: "track", id: `t${i}`, deletedAt: 1 })) }, "batchTooLarge"],
    ["a track over 900 kB", { tracks: [track("t1", 900_001)] }, "documentTooLarge"],
    ["a navigation over 900 kB in UTF-8 bytes", { navigations: [nav("n1", 1, "é".repeat(230_000))] }, "documentTooLarge"],
  ])("refused, nothing stored: %s", async (_label, bad, expected) => {
    const { a } = await twoInstallations();
    await expect(a.mutation(api.sync.push, { ...empty, navigations: [nav("ok", 1)], ...bad })).rejects.toMatchObject(
      code(expected),
    );
    const pulled = await a.query(api.sync.pull, { cursors: zero, limit: 200 });
    for (const section of Object.values(pulled)) expect(section.items).toEqual([]);
  });

  test("without a session every sync function answers unauthenticated", async () => {
    const { t } = await deployment();
    await expect(t.mutation(api.sync.push, empty)).rejects.toMatchObject(code("unauthenticated"));
    await expect(t.query(api.sync.pull, { cursors: zero, limit: 200 })).rejects.toMatchObject(code("unauthenticated"));
    await expect(
      t.withIdentity({ subject: "not-a-user|not-a-session" }).query(api.sync.pull, { cursors: zero, limit: 200 }),
    ).rejects.toMatchObject(code("unauthenticated"));
  });

  test("a pass stops before its byte budget; the rest comes with hasMore", async () => {
    const { a } = await twoInstallations();
    for (let i = 0; i < 8; i++) await a.mutation(api.sync.push, { ...empty, tracks: [track(`t${i}`, 850_000)] });
    const first = await a.query(api.sync.pull, { cursors: zero, limit: 200 });
    expect(first.tracks.items.length).toBe(7);
    expect(first.tracks.hasMore).toBe(true);
    const second = await a.query(api.sync.pull, { cursors: { ...zero, tracks: first.tracks.cursor }, limit: 200 });
    expect(second.tracks.items.map((x: { trackId: string }) => x.trackId)).toEqual(["t7"]);
  });
});
