-- Byte ranges of RANGE_BYTES (default 16 KiB) at random offsets of the archive (same sequence
-- for every server).
local size = tonumber(os.getenv("ARCHIVE_SIZE"))
local span = tonumber(os.getenv("RANGE_BYTES") or "16384")
math.randomseed(20261215)
request = function()
  local first = math.random(0, size - span)
  return wrk.format("GET", wrk.path, { ["Range"] = "bytes=" .. first .. "-" .. (first + span - 1) })
end
local bad = 0
response = function(status, headers, body)
  if status ~= 206 or #body ~= span then bad = bad + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("answers other than 206 with %d bytes: %d\n", span, bad))
end
