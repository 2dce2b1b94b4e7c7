-- Shared by the wrk scripts: one result line and a count of failed answers.
local report = {}

function report.done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  io.write(string.format("result: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, %d requests, %d non-2xx, %d socket errors\n",
    summary.requests / seconds, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.requests, summary.errors.status,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end

return report
