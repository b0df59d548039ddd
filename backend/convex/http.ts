import { httpRouter } from "convex/server";
import { auth } from "./auth";
import { report } from "./issues";

const http = httpRouter();

// /.well-known/openid-configuration et /.well-known/jwks.json (clés publiques des jetons).
auth.addHttpRoutes(http);

http.route({ path: "/issues/report", method: "POST", handler: report });

export default http;
