import { afterEach, describe, expect, test, vi } from "vitest";
import { configuredSender, consoleSender, resendSender } from "../convex/email";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("e-mail sender", () => {
  test.each([
    [{ SKARVEL_EMAIL_PROVIDER: "console" }, "console"],
    [{ SKARVEL_EMAIL_PROVIDER: " Resend ", RESEND_API_KEY: "k", SKARVEL_EMAIL_FROM: "SKARVEL <c@club.fr>" }, "resend"],
    [{ SKARVEL_EMAIL_PROVIDER: "resend", SKARVEL_EMAIL_FROM: "c@club.fr" }, null],
    [{ SKARVEL_EMAIL_PROVIDER: "smtp" }, null],
    [{}, null],
  ])("%j chooses %s", (env, name) => {
    expect(configuredSender(env)?.name ?? null).toBe(name);
  });

  test("the console sender writes the message to the log", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await consoleSender.send({ to: "a@club.fr", subject: "Code", text: "12345678" });
    expect(log).toHaveBeenCalledWith("[courriel] à a@club.fr : Code\n12345678");
  });

  test("Resend gets one authenticated request; a refusal is a coded error without the provider's text", async () => {
    const calls: { url: string; init: RequestInit }[] = [];
    let status = 200;
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response(status === 200 ? "{}" : "quota dépassé", { status });
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const sender = resendSender("re_secret", "SKARVEL <c@club.fr>");
    await sender.send({ to: "a@club.fr", subject: "Code", text: "12345678" });
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe("https://api.resend.com/emails");
    expect((calls[0].init.headers as Record<string, string>).Authorization).toBe("Bearer re_secret");
    expect(JSON.parse(calls[0].init.body as string)).toEqual({
      from: "SKARVEL <c@club.fr>",
      to: ["a@club.fr"],
      subject: "Code",
      text: "12345678",
    });
    status = 429;
    const failure = sender.send({ to: "a@club.fr", subject: "Code", text: "x" });
    await expect(failure).rejects.toMatchObject({ data: { code: "emailFailed" } });
    await expect(failure).rejects.not.toMatchObject({ message: expect.stringContaining("quota") });
  });
});
