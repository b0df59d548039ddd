// Les variables d'environnement du déploiement (npx convex env set).
declare const process: { env: Record<string, string | undefined> };
