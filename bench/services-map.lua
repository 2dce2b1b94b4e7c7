-- wrk: GET a 640x640 map of a route from Europe across North America to Japan, with a
-- marker, in the form the client sends.
package.path = debug.getinfo(1, "S").source:match("@(.*/)") .. "?.lua;" .. package.path
local report = require("services-report")

local points = {
  "51.5074,-0.1278", "50.1109,8.6821", "52.3676,4.9041", "40.7128,-74.006",
  "39.0438,-77.4874", "41.8781,-87.6298", "37.7749,-122.4194", "47.6062,-122.3321",
  "21.3069,-157.8583", "35.6762,139.6503",
}
wrk.method = "GET"
wrk.path = "/maps/api/staticmap?size=640x640&scale=1&markers=40.7128002166748,-74.0059967041016&path=color:0x0000ff%7Cweight:5%7C"
  .. table.concat(points, "%7C")

done = report.done
