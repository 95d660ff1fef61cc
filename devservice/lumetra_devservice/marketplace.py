"""A GPU marketplace bundle search. Like a real one it filters loosely, so some offers it returns fail the
client's own checks (location, transfer prices, integer fields)."""

from .areastate import json_body
from .routing import error_response, json_response, route

SEARCH = "/marketplace/api/v0/bundles/"


def _offer(offer_id, gpu, location, price, download, cpu, **changes):
    offer = {
        "id": offer_id, "gpu_name": gpu, "geolocation": location, "dph_total": price, "inet_down": download,
        "cpu_name": cpu, "num_gpus": 1, "verification": "verified", "rentable": True, "rented": False,
        "disk_space": 800.0, "cuda_max_good": 13.2, "reliability2": 0.993, "inet_down_cost": 0.004,
        "inet_up_cost": 0.006, "gpu_ram": 97887 if "PRO" in gpu else 32607,
    }
    offer.update(changes)
    return offer


OFFERS = [
    _offer(24101877, "RTX PRO 6000 WS", "Texas, US", 1.412, 2841.5, "AMD EPYC 9654 96-Core Processor"),
    _offer(24109921, "RTX PRO 6000 S", "Virginia, US", 1.397, 912.0, "AMD EPYC 7763 64-Core Processor"),
    _offer(24110345, "RTX PRO 6000 Blackwell Server Edition", "US", 1.520, 4210.3, "AMD EPYC 9B14"),
    _offer(24113002, "RTX PRO 6000 WS", "US-East", 1.050, 3000.0, "AMD EPYC 9354 32-Core Processor"),
    _offer(24113877, "RTX PRO 6000 WS", "Oregon, US", 1.188, 1500.0, "AMD EPYC 9554 64-Core Processor",
           inet_down_cost=0.0101),
    _offer(24114400, "RTX PRO 6000 S", "Ohio, US", 1.201, 2200.0, "Intel Xeon Gold 6448Y",
           gpu_ram=90000.0),
    _offer(24115012, "RTX PRO 6000 Blackwell Workstation Edition", "Quebec, CA", 1.110, 2500.0,
           "AMD EPYC 9654 96-Core Processor"),
    _offer(24116220, "RTX PRO 6000 WS", "Utah, US", 1.397, 1840.0, None),
    _offer(31200410, "RTX 5090", "California, US", 0.412, 1120.0, "AMD EPYC 9004 Series"),
    _offer(31200977, "RTX 5090", "Nevada, US", 0.398, None, "AMD Ryzen 9 7950X 16-Core Processor"),
    _offer(31201315, "RTX 5090", "US", 0.455, 3320.0, "AMD EPYC 7B13"),
    _offer(31201840, "RTX 5090", "Florida, US", 0.371, 640.0, "Intel Core i9-14900K", reliability2=0.95),
]
for _o in OFFERS:
    if _o["cpu_name"] is None:
        del _o["cpu_name"]
    if _o["inet_down"] is None:
        del _o["inet_down"]


def _operand(query, key, op):
    value = query.get(key)
    return value.get(op) if isinstance(value, dict) else None


def search(ex):
    query = json_body(ex)
    if not isinstance(query, dict):
        return error_response(400, "the search is a JSON object")
    names = _operand(query, "gpu_name", "in") or []
    ceiling = _operand(query, "dph_total", "lte")
    limit = query.get("limit", 64)
    if not isinstance(limit, int) or isinstance(limit, bool) or limit < 1:
        return error_response(400, "limit must be a positive integer")
    found = [o for o in OFFERS if o["gpu_name"] in names and (ceiling is None or o["dph_total"] <= ceiling)]
    found.sort(key=lambda o: o["dph_total"])
    return json_response({"offers": found[:limit], "timestamp": 1765000000.0})


ROUTES = [
    route("POST", SEARCH, search, auth=False),
]
