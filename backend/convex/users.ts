import { query } from "./_generated/server";
import { requireUser } from "./session";

/** Profil de l'utilisateur connecté : {id, email, role}. */
export const me = query({
  args: {},
  handler: async (ctx) => {
    const userId = await requireUser(ctx);
    const user = await ctx.db.get(userId);
    return {
      id: userId,
      email: typeof user?.email === "string" ? user.email : null,
      role: typeof user?.role === "string" ? user.role : null,
    };
  },
});
