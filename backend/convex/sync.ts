import { ConvexError, v } from "convex/values";
import { mutation, query } from "./_generated/server";
import type { MutationCtx, QueryCtx } from "./_generated/server";
import type { Id } from "./_generated/dataModel";
import { requireUser } from "./session";

// Documents synchronisés : chaque document appartient à un utilisateur et n'est
// lu ou écrit que sous l'utilisateur connecté ; l'identifiant envoyé par le
// client n'est qu'une clé à l'intérieur de son propre compte.

type Table = "navigations" | "aircraft" | "waypoints" | "tracks" | "settings";
type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

type Kind = {
  key: Table; // clé de la requête et de la réponse
  entity: string; // entité des conflits et des suppressions
  idKey: string; // champ identifiant de ses enregistrements
  maxBatch: number;
  check: (r: JsonObject) => string | null; // null, ou ce qui ne va pas
};

export const MAX_RECORD_BYTES = 900_000;
export const MAX_ID_LENGTH = 256;
export const MAX_DELETIONS = 200;
export const MAX_PULL_LIMIT = 200;
// Volume au plus renvoyé par un tirage, toutes sortes confondues ; le reste
// vient au passage suivant (hasMore).
export const PULL_BUDGET_BYTES = 6_000_000;

const utf8 = new TextEncoder();
const isObject = (x: unknown): x is JsonObject => typeof x === "object" && x !== null && !Array.isArray(x);
const isNumber = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
const isText = (x: unknown): x is string => typeof x === "string";

function fields(r: JsonObject, spec: Record<string, (x: unknown) => boolean>): string | null {
  for (const [name, ok] of Object.entries(spec)) if (!ok(r[name])) return `champ ${name} invalide`;
  return null;
}

const KINDS: Kind[] = [
  {
    key: "navigations",
    entity: "navigation",
    idKey: "navId",
    maxBatch: 200,
    check: (r) =>
      fields(r, {
        name: isText,
        navDate: isText,
        sortOrder: isNumber,
        doc: (d) => d === null || isObject(d),
        updatedAt: isNumber,
      }),
  },
  {
    key: "aircraft",
    entity: "aircraft",
    idKey: "profileId",
    maxBatch: 200,
    check: (r) => fields(r, { name: isText, doc: isObject, updatedAt: isNumber }),
  },
  {
    key: "waypoints",
    entity: "waypoint",
    idKey: "waypointId",
    maxBatch: 200,
    check: (r) => {
      const bad = fields(r, { name: isText, doc: isObject, updatedAt: isNumber });
      if (bad) return bad;
      const d = r.doc as JsonObject;
      const inDoc = fields(d, {
        id: (x) => x === r.waypointId,
        name: isText,
        lat: (x) => isNumber(x) && Math.abs(x) <= 90,
        lng: (x) => isNumber(x) && Math.abs(x) <= 180,
        note: (x) => x === undefined || x === null || isText(x),
        createdAt: isText,
        updatedAt: isText,
      });
      return inDoc ? `doc : ${inDoc}` : null;
    },
  },
  {
    key: "tracks",
    entity: "track",
    idKey: "trackId",
    maxBatch: 5,
    check: (r) => fields(r, { name: isText, startedAt: isNumber, doc: isObject, updatedAt: isNumber }),
  },
  {
    key: "settings",
    entity: "setting",
    idKey: "key",
    maxBatch: 1,
    check: (r) =>
      r.key !== "prefs.shared" ? "seule la clé prefs.shared est synchronisée" : fields(r, { value: isObject, updatedAt: isNumber }),
  },
];

const byEntity = new Map(KINDS.filter((k) => k.key !== "settings").map((k) => [k.entity, k]));

function refuse(code: string, message: string): never {
  throw new ConvexError({ code, message });
}

type Write = { kind: Kind; id: string; record: JsonObject; time: number; deletedAt?: number; where: string };

function validId(kind: Kind, id: unknown, where: string): string {
  if (!isText(id) || id === "") refuse("invalidDocument", `${where} : ${kind.idKey} manquant`);
  if (id.length > MAX_ID_LENGTH) refuse("invalidDocument", `${where} : ${kind.idKey} trop long`);
  return id;
}

/** Vérifie tout l'envoi avant la moindre écriture : un seul refus, rien n'est stocké. */
function readPush(args: Record<string, unknown>): Write[] {
  const writes: Write[] = [];
  for (const kind of KINDS) {
    const list = args[kind.key] ?? [];
    if (!Array.isArray(list)) refuse("invalidDocument", `${kind.key} n'est pas une liste`);
    if (list.length > kind.maxBatch)
      refuse("batchTooLarge", `${kind.key} : ${list.length} enregistrements, au plus ${kind.maxBatch} par envoi`);
    list.forEach((r: unknown, i: number) => {
      const where = `${kind.key}[${i}]`;
      if (!isObject(r)) refuse("invalidDocument", `${where} n'est pas un objet`);
      const id = validId(kind, r[kind.idKey], where);
      const bad = kind.check(r);
      if (bad) refuse("invalidDocument", `${where} (${id}) : ${bad}`);
      // En octets UTF-8 : c'est ce que compte la limite d'un document (1 Mio).
      const bytes = utf8.encode(JSON.stringify(r)).length;
      if (bytes > MAX_RECORD_BYTES)
        refuse("documentTooLarge", `${where} (${id}) : ${bytes} octets, au plus ${MAX_RECORD_BYTES}`);
      // Le champ deletedAt n'a pas sa place dans un document : une suppression passe par deletions.
      const { deletedAt: _ignored, ...record } = r;
      writes.push({ kind, id, record, time: r.updatedAt as number, where });
    });
  }
  const deletions = args.deletions ?? [];
  if (!Array.isArray(deletions)) refuse("invalidDocument", "deletions n'est pas une liste");
  if (deletions.length > MAX_DELETIONS)
    refuse("batchTooLarge", `deletions : ${deletions.length} suppressions, au plus ${MAX_DELETIONS} par envoi`);
  deletions.forEach((d: unknown, i: number) => {
    const where = `deletions[${i}]`;
    if (!isObject(d)) refuse("invalidDocument", `${where} n'est pas un objet`);
    const kind = isText(d.entity) ? byEntity.get(d.entity) : undefined;
    if (!kind) refuse("invalidDocument", `${where} : entité inconnue`);
    const id = validId(kind, d.id, where);
    if (!isNumber(d.deletedAt)) refuse("invalidDocument", `${where} : champ deletedAt invalide`);
    writes.push({ kind, id, record: { [kind.idKey]: id, deletedAt: d.deletedAt }, time: d.deletedAt, deletedAt: d.deletedAt, where });
  });
  return writes;
}

async function counterOf(ctx: MutationCtx, owner: Id<"users">) {
  return await ctx.db
    .query("syncCounters")
    .withIndex("by_owner", (q) => q.eq("owner", owner))
    .unique();
}

/**
 * sync:push. Chaque enregistrement remplace la version du compte sauf si
 * celle-ci est plus récente : elle revient alors comme conflit {entity, winner},
 * sous la forme d'un enregistrement tiré. Une suppression est gardée comme
 * pierre tombale {<id>, deletedAt} pour les autres installations.
 */
export const push = mutation({
  args: {
    navigations: v.optional(v.any()),
    aircraft: v.optional(v.any()),
    waypoints: v.optional(v.any()),
    tracks: v.optional(v.any()),
    settings: v.optional(v.any()),
    deletions: v.optional(v.any()),
  },
  handler: async (ctx, args) => {
    const owner = await requireUser(ctx);
    const writes = readPush(args as Record<string, unknown>);
    const counter = await counterOf(ctx, owner);
    let seq = counter?.seq ?? 0;
    const conflicts: { entity: string; winner: Json }[] = [];
    for (const w of writes) {
      const table = w.kind.key;
      const existing = await ctx.db
        .query(table)
        .withIndex("by_owner_docId", (q) => q.eq("owner", owner).eq("docId", w.id))
        .unique();
      if (existing !== null) {
        const existingTime = existing.deletedAt ?? existing.updatedAt;
        if (existingTime > w.time) {
          conflicts.push({ entity: w.kind.entity, winner: JSON.parse(existing.record) });
          continue;
        }
      }
      seq += 1;
      const row = {
        owner,
        docId: w.id,
        record: JSON.stringify(w.record),
        updatedAt: w.time,
        deletedAt: w.deletedAt,
        seq,
      };
      if (existing === null) await ctx.db.insert(table, row);
      else await ctx.db.replace(existing._id, row);
    }
    if (counter === null) await ctx.db.insert("syncCounters", { owner, seq });
    else if (seq !== counter.seq) await ctx.db.patch(counter._id, { seq });
    return { conflicts };
  },
});

function readCursor(cursors: unknown, key: string): number {
  const c = isObject(cursors) ? cursors[key] : undefined;
  return isNumber(c) ? Math.round(c) : 0;
}

/**
 * sync:pull. Pour chaque sorte, les enregistrements du compte écrits après le
 * curseur, dans l'ordre de leur séquence : {items, cursor, hasMore}.
 */
export const pull = query({
  args: { cursors: v.optional(v.any()), limit: v.optional(v.any()) },
  handler: async (ctx: QueryCtx, args) => {
    const owner = await requireUser(ctx);
    const asked = isNumber(args.limit) ? Math.floor(args.limit) : MAX_PULL_LIMIT;
    const limit = Math.min(Math.max(asked, 1), MAX_PULL_LIMIT);
    let budget = PULL_BUDGET_BYTES;
    const reply: Record<string, { items: Json[]; cursor: number; hasMore: boolean }> = {};
    for (const kind of KINDS) {
      const start = readCursor(args.cursors, kind.key);
      const items: Json[] = [];
      let cursor = start;
      let hasMore = false;
      const rows = ctx.db
        .query(kind.key)
        .withIndex("by_owner_seq", (q) => q.eq("owner", owner).gt("seq", start))
        .order("asc");
      for await (const row of rows) {
        const size = utf8.encode(row.record).length;
        if (items.length >= limit || (size > budget && items.length > 0) || budget <= 0) {
          hasMore = true;
          break;
        }
        items.push(JSON.parse(row.record));
        budget -= size;
        cursor = row.seq;
      }
      reply[kind.key] = { items, cursor, hasMore };
    }
    return reply;
  },
});
