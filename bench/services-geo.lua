-- wrk: POST a 29-hop route's addresses to the geolocation endpoint.
package.path = debug.getinfo(1, "S").source:match("@(.*/)") .. "?.lua;" .. package.path
local report = require("services-report")

local items = {
  "192.0.2.1", "198.51.100.1", "203.0.113.1", "81.2.69.142", "81.2.69.160",
  "81.2.69.192", "89.160.20.112", "89.160.20.128", "216.160.83.56", "216.160.83.60",
  "175.16.199.1", "175.16.199.40", "8.8.8.8", "8.8.4.4", "1.1.1.1",
  "9.9.9.9", "81.2.69.144", "89.160.20.120", "216.160.83.58", "175.16.199.10",
  "2.125.160.216", "67.43.156.1", "202.196.224.1", "149.101.100.1", "111.235.160.1",
  "81.2.69.150", "89.160.20.116", "216.160.83.57", "81.2.69.142",
}
local quoted = {}
for i, item in ipairs(items) do quoted[i] = '"' .. item .. '"' end

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"version":1,"target":"81.2.69.142","items":[' .. table.concat(quoted, ",") .. ']}'

done = report.done
