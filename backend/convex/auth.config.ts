// Les jetons sont émis par ce déploiement lui-même (Convex Auth) : émetteur =
// son URL de site, audience "convex".
export default {
  providers: [
    {
      domain: process.env.CONVEX_SITE_URL,
      applicationID: "convex",
    },
  ],
};
