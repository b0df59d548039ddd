import { defineSchema, defineTable } from "convex/server";
import { authTables } from "@convex-dev/auth/server";
import { v } from "convex/values";

// Une table par sorte de document synchronisé. `record` est le texte JSON de
// l'enregistrement tel que le client le renvoie au tirage (une suppression est
// un enregistrement {<id>, deletedAt}) : les documents gardent ainsi leurs
// clés telles quelles, quelles qu'elles soient.
const syncedTable = () =>
  defineTable({
    owner: v.id("users"),
    docId: v.string(),
    record: v.string(),
    updatedAt: v.number(),
    deletedAt: v.optional(v.number()),
    seq: v.number(),
  })
    .index("by_owner_docId", ["owner", "docId"])
    .index("by_owner_seq", ["owner", "seq"]);

// Champs d'un rapport de problème, tels que le relais les reçoit et les garde.
export const issueReportFields = {
  owner: v.id("users"),
  ip: v.optional(v.string()),
  kind: v.string(),
  title: v.string(),
  description: v.string(),
  context: v.string(),
  screenshot: v.optional(v.id("_storage")),
  screenshotError: v.optional(v.string()),
};

export default defineSchema({
  ...authTables,
  users: defineTable({
    ...authTables.users.validator.fields,
    // Rôle facultatif, remis au client dans le jeton (skarvel_role).
    role: v.optional(v.string()),
  })
    .index("email", ["email"])
    .index("phone", ["phone"]),
  navigations: syncedTable(),
  aircraft: syncedTable(),
  waypoints: syncedTable(),
  tracks: syncedTable(),
  settings: syncedTable(),
  // Compteur de séquence du compte : chaque écriture synchronisée prend le suivant.
  syncCounters: defineTable({ owner: v.id("users"), seq: v.number() }).index("by_owner", ["owner"]),
  issueReports: defineTable({ ...issueReportFields, createdAt: v.number() })
    .index("by_owner_createdAt", ["owner", "createdAt"])
    .index("by_ip_createdAt", ["ip", "createdAt"]),
});
