import { ConvexError } from "convex/values";

// Envoi des courriels du compte (codes de vérification et de réinitialisation),
// derrière une seule interface. Le fournisseur est choisi par la variable
// d'environnement SKARVEL_EMAIL_PROVIDER :
//   - "console" : développement et tests, le message va au journal du déploiement ;
//   - "resend"  : l'API HTTP de Resend (RESEND_API_KEY, SKARVEL_EMAIL_FROM).
// Sans fournisseur, aucun code ne peut partir : la création de compte et la
// réinitialisation sont refusées avec un code que l'écran de compte nomme.

export type MailMessage = { to: string; subject: string; text: string };

export interface EmailSender {
  readonly name: string;
  send(message: MailMessage): Promise<void>;
}

export const consoleSender: EmailSender = {
  name: "console",
  async send(message) {
    console.log(`[courriel] à ${message.to} : ${message.subject}\n${message.text}`);
  },
};

export function resendSender(apiKey: string, from: string): EmailSender {
  return {
    name: "resend",
    async send(message) {
      const response = await fetch("https://api.resend.com/emails", {
        method: "POST",
        headers: { Authorization: `Bearer ${apiKey}`, "Content-Type": "application/json" },
        body: JSON.stringify({ from, to: [message.to], subject: message.subject, text: message.text }),
      });
      if (!response.ok) {
        // Le détail du fournisseur reste dans le journal du déploiement.
        console.error(`[courriel] refusé par Resend : HTTP ${response.status} ${await response.text()}`);
        throw new ConvexError({ code: "emailFailed", message: "Le courriel n'a pas pu être envoyé" });
      }
    },
  };
}

/** Le fournisseur configuré, ou null quand aucun n'est configuré. */
export function configuredSender(env: Record<string, string | undefined> = process.env): EmailSender | null {
  const provider = (env.SKARVEL_EMAIL_PROVIDER ?? "").trim().toLowerCase();
  if (provider === "console") return consoleSender;
  if (provider === "resend") {
    const key = env.RESEND_API_KEY ?? "";
    const from = env.SKARVEL_EMAIL_FROM ?? "";
    if (key === "" || from === "") return null;
    return resendSender(key, from);
  }
  return null;
}
