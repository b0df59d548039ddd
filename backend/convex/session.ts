import { getAuthUserId } from "@convex-dev/auth/server";
import { ConvexError } from "convex/values";
import type { Id } from "./_generated/dataModel";
import type { QueryCtx } from "./_generated/server";

/**
 * L'utilisateur connecté, ou l'erreur "unauthenticated" que le client traite
 * en renouvelant sa session une fois.
 */
export async function requireUser(ctx: Pick<QueryCtx, "auth" | "db">): Promise<Id<"users">> {
  const userId = await getAuthUserId(ctx as QueryCtx);
  if (userId === null) throw new ConvexError({ code: "unauthenticated", message: "Session absente ou expirée" });
  const user = await ctx.db.get(userId);
  if (user === null) throw new ConvexError({ code: "unauthenticated", message: "Compte introuvable" });
  return userId;
}
