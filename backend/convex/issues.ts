import { ConvexError } from "convex/values";
import { httpAction, internalMutation, internalQuery } from "./_generated/server";
import { requireUser } from "./session";
import { issueReportFields } from "./schema";
import { internal } from "./_generated/api";

// Relais des signalements : le rapport (et sa capture d'écran facultative) est
// gardé dans le déploiement pour les auteurs du programme, qui les lisent depuis
// le tableau de bord Convex.

export const MAX_BODY_BYTES = 12_000_000;
export const MAX_SCREENSHOT_BYTES = 8_000_000;
export const MAX_TITLE = 300;
export const MAX_DESCRIPTION = 20_000;
export const MAX_CONTEXT_BYTES = 200_000;
export const RATE_WINDOW_MS = 60 * 60 * 1000;
export const MAX_PER_USER = 10;
export const MAX_PER_ADDRESS = 30;

function reply(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null;
  const binary = atob(text);
  const bytes = new Uint8Array(new ArrayBuffer(binary.length));
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** L'utilisateur de la session en cours, ou null. */
export const caller = internalQuery({
  args: {},
  handler: async (ctx) => {
    try {
      return await requireUser(ctx);
    } catch (error) {
      if (error instanceof ConvexError) return null;
      throw error;
    }
  },
});

/** Enregistre le rapport si les limites le permettent ; null quand elles sont atteintes. */
export const file = internalMutation({
  args: issueReportFields,
  handler: async (ctx, args) => {
    const now = Date.now();
    const since = now - RATE_WINDOW_MS;
    const byUser = await ctx.db
      .query("issueReports")
      .withIndex("by_owner_createdAt", (q) => q.eq("owner", args.owner).gt("createdAt", since))
      .take(MAX_PER_USER);
    if (byUser.length >= MAX_PER_USER) return null;
    if (args.ip !== undefined) {
      const byAddress = await ctx.db
        .query("issueReports")
        .withIndex("by_ip_createdAt", (q) => q.eq("ip", args.ip).gt("createdAt", since))
        .take(MAX_PER_ADDRESS);
      if (byAddress.length >= MAX_PER_ADDRESS) return null;
    }
    return await ctx.db.insert("issueReports", { ...args, createdAt: now });
  },
});

async function clientAddress(ctx: unknown, request: Request): Promise<string | undefined> {
  const meta = (ctx as { meta?: { getRequestMetadata?: () => Promise<{ ip: string | null }> } }).meta;
  try {
    const ip = (await meta?.getRequestMetadata?.())?.ip;
    if (typeof ip === "string" && ip !== "") return ip;
  } catch {
    // pas de métadonnées : l'en-tête du mandataire, s'il y en a un
  }
  const forwarded = request.headers.get("x-forwarded-for")?.split(",")[0]?.trim();
  return forwarded ? forwarded : undefined;
}

/** POST /issues/report (jeton de session en Authorization). */
export const report = httpAction(async (ctx, request) => {
  const userId = await ctx.runQuery(internal.issues.caller, {});
  if (userId === null) return reply(401, { error: "session absente ou expirée" });
  const declared = Number(request.headers.get("content-length") ?? "0");
  if (declared > MAX_BODY_BYTES) return reply(413, { error: "rapport trop volumineux" });
  const text = await request.text();
  if (text.length > MAX_BODY_BYTES) return reply(413, { error: "rapport trop volumineux" });
  let body: Record<string, unknown>;
  try {
    const parsed = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw new Error("objet attendu");
    body = parsed;
  } catch {
    return reply(400, { error: "rapport illisible" });
  }
  const { kind, title, description } = body;
  if (typeof kind !== "string" || typeof title !== "string" || typeof description !== "string")
    return reply(400, { error: "rapport incomplet (kind, title, description)" });
  if (title.length > MAX_TITLE || description.length > MAX_DESCRIPTION)
    return reply(413, { error: "titre ou description trop long" });
  const context = JSON.stringify(body.context ?? null);
  if (context.length > MAX_CONTEXT_BYTES) return reply(413, { error: "contexte trop volumineux" });

  let screenshotError = typeof body.screenshotError === "string" ? body.screenshotError.slice(0, 500) : undefined;
  let png: Uint8Array<ArrayBuffer> | null = null;
  if (typeof body.screenshot === "string" && body.screenshot !== "") {
    // Une capture refusée n'empêche pas le rapport : il part sans elle, avec la raison.
    if (body.screenshot.length > Math.ceil(MAX_SCREENSHOT_BYTES / 3) * 4) {
      screenshotError = `capture trop volumineuse (plus de ${MAX_SCREENSHOT_BYTES / 1_000_000} Mo)`;
    } else {
      png = decodeBase64(body.screenshot);
      if (png === null || png.length < 8 || PNG_SIGNATURE.some((b, i) => png![i] !== b)) {
        png = null;
        screenshotError = "capture illisible (PNG attendu)";
      }
    }
  }

  const ip = await clientAddress(ctx, request);
  const stored = png === null ? undefined : await ctx.storage.store(new Blob([png], { type: "image/png" }));
  const id = await ctx.runMutation(internal.issues.file, {
    owner: userId,
    ip,
    kind,
    title,
    description,
    context,
    screenshot: stored,
    screenshotError,
  });
  if (id === null) {
    if (stored !== undefined) await ctx.storage.delete(stored);
    return reply(429, { error: "trop de signalements : réessayez dans une heure" });
  }
  const site = (process.env.CONVEX_SITE_URL ?? "").replace(/\/+$/, "");
  const base = (process.env.SKARVEL_ISSUE_URL_BASE ?? "").trim();
  const answer: Record<string, string> = { issueUrl: base !== "" ? `${base}${id}` : `${site}/issues/report/${id}` };
  if (stored !== undefined) {
    const url = await ctx.storage.getUrl(stored);
    if (url !== null) answer.screenshotUrl = url;
  }
  if (screenshotError !== undefined) answer.screenshotError = screenshotError;
  return reply(200, answer);
});
