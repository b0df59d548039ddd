/* eslint-disable */
/**
 * Generated `api` utility (same form as `npx convex codegen` writes).
 */
import type { ApiFromModules, FilterApi, FunctionReference } from "convex/server";
import type * as auth from "../auth.js";
import type * as email from "../email.js";
import type * as http from "../http.js";
import type * as issues from "../issues.js";
import type * as session from "../session.js";
import type * as sync from "../sync.js";
import type * as users from "../users.js";

declare const fullApi: ApiFromModules<{
  auth: typeof auth;
  email: typeof email;
  http: typeof http;
  issues: typeof issues;
  session: typeof session;
  sync: typeof sync;
  users: typeof users;
}>;
export declare const api: FilterApi<typeof fullApi, FunctionReference<any, "public">>;
export declare const internal: FilterApi<typeof fullApi, FunctionReference<any, "internal">>;
export declare const components: {};
