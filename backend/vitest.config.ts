import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "edge-runtime",
    // Le hachage des mots de passe (scrypt) est lent par conception.
    testTimeout: 60_000,
    maxWorkers: 3,
    minWorkers: 1,
    server: { deps: { inline: ["convex-test"] } },
  },
});
