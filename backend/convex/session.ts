import { ConvexError } from "convex/values";
import type { Id } from "./_generated/dataModel";
import type { QueryCtx } from "./_generated/server";

/**
 * L'utilisateur connecté, ou l'erreur "unauthenticated" que le client traite
 * en renouvelant sa session une fois.
 */
export async function requireUser(ctx: Pick<QueryCtx, "auth" | "db">): Promise<Id<"users">> {
  const identity = await ctx.auth.getUserIdentity();
  const [user, session] = (identity?.subject ?? "").split("|");
  const refused = (message: string) => new ConvexError({ code: "unauthenticated", message });
  if (!user || !session) throw refused("Session absente ou expirée");
  const userId = ctx.db.normalizeId("users", user);
  const sessionId = ctx.db.normalizeId("authSessions", session);
  if (userId === null || sessionId === null) throw refused("Session absente ou expirée");
  // Un jeton encore valable ne suffit pas : sa session doit être ouverte (fermée à la déconnexion).
  const row = await ctx.db.get(sessionId);
  if (row === null || row.userId !== userId || row.expirationTime <= Date.now()) throw refused("Session fermée ou expirée");
  if ((await ctx.db.get(userId)) === null) throw refused("Compte introuvable");
  return userId;
}
