import { convexAuth } from "@convex-dev/auth/server";
import { Password } from "@convex-dev/auth/providers/Password";
import { Email } from "@convex-dev/auth/providers/Email";
import { ConvexError, v } from "convex/values";
import { action, internalMutation } from "./_generated/server";
import { internal } from "./_generated/api";
import { configuredSender } from "./email";

// Codes à 8 chiffres, valables une heure (ce que dit l'écran de compte).
const CODE_DIGITS = 8;
const CODE_MAX_AGE_S = 60 * 60;

function randomCode(): string {
  const bytes = new Uint32Array(CODE_DIGITS);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => String(b % 10)).join("");
}

type Purpose = "verify" | "reset";

const unavailable = {
  verify: { code: "signUpUnavailable", message: "L'envoi des codes de vérification n'est pas configuré" },
  reset: { code: "resetUnavailable", message: "L'envoi des codes de réinitialisation n'est pas configuré" },
} as const;

function codeProvider(id: string, purpose: Purpose) {
  return Email({
    id,
    maxAge: CODE_MAX_AGE_S,
    async generateVerificationToken() {
      return randomCode();
    },
    async sendVerificationRequest({ identifier, token }) {
      const sender = configuredSender();
      if (sender === null) throw new ConvexError(unavailable[purpose]);
      const subject =
        purpose === "verify" ? "SKARVEL : votre code de vérification" : "SKARVEL : votre code de réinitialisation";
      const text =
        purpose === "verify"
          ? `Votre code de vérification : ${token}\nIl reste valable une heure.`
          : `Votre code de réinitialisation du mot de passe : ${token}\nIl reste valable une heure. ` +
            "Si vous n'avez rien demandé, ignorez ce message.";
      await sender.send({ to: identifier, subject, text });
    },
  });
}

const lib = convexAuth({
  providers: [
    Password({
      verify: codeProvider("password-code", "verify"),
      reset: codeProvider("password-reset", "reset"),
    }),
  ],
  jwt: {
    // Le rôle de l'utilisateur, lu par le client dans le jeton vérifié.
    customClaims: async (ctx, { userId }) => {
      const user = await ctx.db.get(userId);
      const role = (user as { role?: unknown } | null)?.role;
      return typeof role === "string" && role !== "" ? { skarvel_role: role } : {};
    },
  },
});

export const { auth, store, isAuthenticated } = lib;
export const signOut = lib.signOut;

function fail(code: string, message: string): never {
  throw new ConvexError({ code, message });
}

// Les erreurs de la bibliothèque sont de simples Error, dont un déploiement de
// production masque le texte : elles sont rendues ici avec un code stable.
function translate(error: unknown): never {
  if (error instanceof ConvexError) throw error;
  const text = error instanceof Error ? error.message : String(error);
  const lower = text.toLowerCase();
  if (lower.includes("invalidsecret") || lower.includes("invalidaccountid") || lower.includes("invalid credentials"))
    fail("invalidCredentials", "Invalid credentials");
  if (lower.includes("toomanyfailedattempts") || lower.includes("too many failed attempts"))
    fail("rateLimited", "Too many failed attempts");
  if (lower.includes("invalid code") || lower.includes("could not verify code")) fail("invalidCode", "Invalid code");
  if (lower.includes("already exists")) fail("emailTaken", "Account already exists");
  if (lower.includes("invalid password")) fail("weakPassword", "Invalid password");
  if (lower.includes("missing `") || lower.includes("is not configured")) fail("invalidRequest", text);
  throw error;
}

/** auth:signIn, tel que la bibliothèque le définit, avec des erreurs codées. */
export const signIn = action({
  args: {
    provider: v.optional(v.string()),
    params: v.optional(v.any()),
    verifier: v.optional(v.string()),
    refreshToken: v.optional(v.string()),
    calledBy: v.optional(v.string()),
  },
  handler: async (ctx, args): Promise<{ started?: boolean; tokens?: unknown; redirect?: string; verifier?: string }> => {
    const params = (args.params ?? {}) as Record<string, unknown>;
    const flow = typeof params.flow === "string" ? params.flow : "";
    if (args.provider === "password") {
      if (typeof params.email !== "string" || params.email === "") fail("invalidRequest", "Adresse e-mail manquante");
      // Sans envoi de courriel, rien n'est créé : le compte ne resterait jamais vérifiable.
      if (flow === "signUp" && configuredSender() === null) fail(unavailable.verify.code, unavailable.verify.message);
      if (flow === "reset" && configuredSender() === null) fail(unavailable.reset.code, unavailable.reset.message);
    }
    let result: { started?: boolean; tokens?: unknown };
    try {
      result = await (lib.signIn as unknown as { _handler: (c: unknown, a: unknown) => Promise<typeof result> })._handler(
        ctx,
        args,
      );
    } catch (error) {
      translate(error);
    }
    if (args.refreshToken !== undefined && args.provider === undefined && !result.tokens) {
      await ctx.runMutation(internal.auth.endSession, { refreshToken: args.refreshToken });
      fail("unauthenticated", "Session expirée ou révoquée : reconnectez-vous");
    }
    // Un code vient de partir par courriel et aucune session n'est ouverte.
    if (args.provider === "password" && ["signUp", "signIn", "reset"].includes(flow) && !result.tokens)
      return { started: true };
    if ((flow === "email-verification" || flow === "reset-verification") && !result.tokens && !result.started)
      fail("invalidCode", "Invalid code");
    return result;
  },
});

/**
 * Un jeton de renouvellement refusé (rejoué hors de la fenêtre de 10 s, ou
 * révoqué) ferme toute sa session : les jetons d'accès qu'elle a émis ne
 * servent plus à rien (voir requireUser).
 */
export const endSession = internalMutation({
  args: { refreshToken: v.string() },
  handler: async (ctx, { refreshToken }) => {
    const [tokenPart, sessionPart] = refreshToken.split("|");
    const tokenId = ctx.db.normalizeId("authRefreshTokens", tokenPart ?? "");
    const sessionId = ctx.db.normalizeId("authSessions", sessionPart ?? "");
    if (tokenId === null || sessionId === null) return;
    const token = await ctx.db.get(tokenId);
    if (token === null || token.sessionId !== sessionId) return;
    for (const t of await ctx.db
      .query("authRefreshTokens")
      .withIndex("sessionId", (q) => q.eq("sessionId", sessionId))
      .collect())
      await ctx.db.delete(t._id);
    if ((await ctx.db.get(sessionId)) !== null) await ctx.db.delete(sessionId);
  },
});
