#!/usr/bin/env python3
"""A stand-in geolocation service for screenshots of the testbed's route.

The testbed's documentation addresses are in no geolocation database, so this answers
the window's lookups with made-up but plausible places, one per testbed address, in
the reply format of the program's own service. Listens on 127.0.0.1 and the port given.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

# The routers answer at once (0 ms) and so are placed within 200 km of each other;
# the target answers after 200 ms (the testbed's delayed scenario), far enough for
# another continent. Places that the round-trip times rule out would be marked. The
# networks are from the AS numbers reserved for documentation.
PLACES = {
    "192.0.2.2": (50.11, 8.68, "Frankfurt am Main", "Germany", "DE", "Europe", "EU", 64496, "Example Transit"),
    "198.51.100.2": (50.00, 8.27, "Mainz", "Germany", "DE", "Europe", "EU", 64496, "Example Transit"),
    "198.51.100.6": (50.94, 6.96, "Cologne", "Germany", "DE", "Europe", "EU", 64497, "Example Exchange"),
    # The ecmp scenario's second path: r2b, and r3 as seen from it.
    "198.51.100.10": (49.87, 8.65, "Darmstadt", "Germany", "DE", "Europe", "EU", 64496, "Example Transit"),
    "198.51.100.14": (50.94, 6.96, "Cologne", "Germany", "DE", "Europe", "EU", 64497, "Example Exchange"),
    "203.0.113.10": (40.71, -74.01, "New York", "United States", "US", "North America", "NA", 64511,
                     "Example Hosting, Inc."),
}


def record(item):
    lat, lng, city, country, country_code, continent, continent_code, asn, holder = PLACES[item]
    return {
        "item": item,
        "info": {
            "location": {"latitude": lat, "longitude": lng},
            "city": {"names": {"en": city}},
            "country": {"iso_code": country_code, "names": {"en": country}},
            "continent": {"code": continent_code, "names": {"en": continent}},
            "traits": {"autonomous_system_number": asn, "autonomous_system_organization": holder},
        },
    }


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0")), 1 << 20)
        try:
            items = json.loads(self.rfile.read(length))["items"]
            body = json.dumps([record(i) for i in items if i in PLACES]).encode()
            status = 200
        except (ValueError, KeyError, TypeError) as error:
            body = json.dumps({"error": str(error)}).encode()
            status = 400
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
