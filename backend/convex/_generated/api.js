/* eslint-disable */
/**
 * Generated `api` utility (same form as `npx convex codegen` writes).
 */
import { anyApi, componentsGeneric } from "convex/server";

export const api = anyApi;
export const internal = anyApi;
export const components = componentsGeneric();
