// Hachage des mots de passe au coût d'essai : même forme « sel:clé » que le Scrypt de Lucia
// du fournisseur (N = 16384, r = 16, en JavaScript pur : près d'une seconde par mot de passe
// sous charge), mais par SHA-256, passé au fournisseur par son option `crypto`. Chargé avant
// chaque fichier (vitest.config.ts) ; scrypt_cost.test.ts garde le vrai coût.
import { vi } from "vitest";

vi.mock("@convex-dev/auth/providers/Password", async (importOriginal) => {
  const real = await importOriginal<typeof import("@convex-dev/auth/providers/Password")>();
  const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  const key = async (secret: string, salt: string) =>
    hex(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(`${salt}:${secret.normalize("NFKC")}`))));
  const cheap = {
    async hashSecret(secret: string) {
      const salt = hex(crypto.getRandomValues(new Uint8Array(16)));
      return `${salt}:${await key(secret, salt)}`;
    },
    async verifySecret(secret: string, hash: string) {
      const parts = hash.split(":");
      return parts.length === 2 && (await key(secret, parts[0])) === parts[1];
    },
  };
  return { ...real, Password: (config: Parameters<typeof real.Password>[0] = {}) => real.Password({ crypto: cheap, ...config }) };
});
