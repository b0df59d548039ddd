import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "edge-runtime",
    // Le hachage des mots de passe (scrypt) est lent par conception : les essais le font au
    // coût d'essai (tests/cheap_scrypt.ts), sauf scrypt_cost.test.ts.
    testTimeout: 60_000,
    setupFiles: ["tests/cheap_scrypt.ts"],
    maxWorkers: 3,
    minWorkers: 1,
    server: { deps: { inline: ["convex-test"] } },
  },
});
