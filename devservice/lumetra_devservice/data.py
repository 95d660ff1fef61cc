"""Sample workspace: research spaces, executions, captured replies, business records.

Fixed identifiers so tests can name them; all of it can be replaced per test
through the control API.
"""

import json

from . import sample_spaces

NEXT_ACTIONS_SCHEMA = "lumetra.next-actions/1"


def next_actions(*choices):
    payload = {
        "schema": NEXT_ACTIONS_SCHEMA,
        "choices": [{"label": label, "objective": objective} for label, objective in choices],
    }
    return "```lumetra-next-actions\n" + json.dumps(payload, ensure_ascii=False, separators=(",", ":")) + "\n```"


COLD_CHAIN = "5d1e7a2c-9b64-4f0e-8c37-2a91f0d6b4e3"
BALTIC = "a0c4e9b2-6f31-4d7a-9e58-13b7c2f0e6d9"
SUPPLIERS = "f3b8d1e6-2a47-4c9b-b0e5-7d6a94c1f2a8"
ONBOARDING = "2c9e5a7f-8d13-4b60-a4f2-e1b7d3c6905b"

# --- captured replies ------------------------------------------------------

_REPLY_DRIFT = """## Summary

The drift is most likely moisture uptake in the thermistor potting, not ageing of the electronics. Across the 212 loggers in the supplied calibration logs the offset grows with cumulative hours below 2 °C and with door-open cycles, while loggers that spent the same months in the dry warehouse show almost none.

## What the logs show

- Median offset at nine months: +0.71 °C (interquartile range 0.58–0.86 °C).
- Loggers on the Rotterdam–Milan lane, which sees the most defrost cycles, drift about 40 % faster than the fleet median.
- After a 48-hour dry-out at 40 °C the offsets fall back to about +0.2 °C. A permanent electronic shift would not recover like that; absorbed water would.

## Why it matters

The vendor datasheet promises ±0.5 °C over twelve months, yet about 60 % of the fleet leaves that band before its annual calibration. The exposure is in pharmaceutical loads with a 2–8 °C window: a logger that reads high raises false excursion reports and gets pallets rejected.

## Evidence gaps

1. No teardown of a drifted unit was supplied, so the potting hypothesis is inferred, not observed.
2. Humidity inside the trailers is not logged; the defrost-cycle count stands in for it.

""" + next_actions(
    ("Confirm with a teardown",
     "Plan a teardown of three drifted loggers to confirm or rule out moisture in the thermistor potting."),
    ("Cost a six-month calibration",
     "Compare the cost of calibrating every six months with the cost of the false excursion reports it would prevent."),
)

_REPLY_RECALIBRATE = """## Recommendation

Replace the 74 loggers on the high-defrost lanes with sealed-probe units now and recalibrate the remaining 138 every six months until their scheduled replacement in 2027. Over three years this costs about €18,400 less than recalibrating the whole fleet twice a year, and it removes the units behind 81 % of last year's false excursion reports.

## Cost comparison (three years, 212 loggers)

| Option | Hardware | Calibration | Rejected loads (est.) | Total |
|---|---|---|---|---|
| Recalibrate all every 6 months | €0 | €38,160 | €9,600 | €47,760 |
| Replace all with sealed probes | €52,980 | €6,360 | €1,200 | €60,540 |
| Replace high-defrost lanes only | €18,500 | €8,280 | €2,580 | €29,360 |

Calibration is priced at €30 per unit per visit from the supplied service contract; rejected loads use last year's average claim of €1,200.

## Assumptions to check

- The sealed-probe datasheet claims ±0.3 °C over 24 months. It is a vendor figure, not yet confirmed in our lanes.
- The replacement price assumes the framework discount of 12 % still applies after March.

""" + next_actions(
    ("Pilot sealed probes",
     "Design a 90-day pilot of sealed-probe loggers on the Rotterdam–Milan lane with a pass criterion for drift."),
    ("Check the discount",
     "Confirm whether the 12 % framework discount on logger hardware still applies after March and what it depends on."),
    ("Draft the budget note",
     "Write a one-page budget note for operations finance that compares the three options and asks for the replacement budget."),
)

_SITE_TOWNS = [
    "Klaipėda port east", "Klaipėda Smeltė", "Giruliai", "Karklė", "Palanga north",
    "Šventoji", "Kretinga", "Gargždai", "Priekulė", "Šilutė", "Rusnė", "Juodkrantė",
]


def _baltic_appendix():
    rows = ["| Parcel | Area | Substation | Distance to 110 kV | Flood zone | Zoning |", "|---|---|---|---|---|---|"]
    zoning = ["industrial", "agricultural", "mixed use", "port authority"]
    flood = ["none", "1 in 100 years", "none", "1 in 500 years", "none"]
    for n in range(1, 781):
        town = _SITE_TOWNS[n % len(_SITE_TOWNS)]
        area = 1.2 + (n * 37 % 83) / 10
        distance = 0.4 + (n * 53 % 97) / 10
        rows.append(
            "| BLT-%04d | %.1f ha | %s | %.1f km | %s | %s |"
            % (n, area, town, distance, flood[n % len(flood)], zoning[n % len(zoning)])
        )
    return "\n".join(rows)


_REPLY_BALTIC = """## Shortlist

Three sites clear every screen in the supplied grid and land registers: **Klaipėda port east** (BLT-0013), **Gargždai** (BLT-0142) and **Šilutė** (BLT-0297). Each sits within 2 km of a 110 kV substation with declared spare capacity, outside the 1-in-100-year flood zone, on land already zoned for industry.

## Screening rules applied

1. Spare connection capacity of at least 40 MW in the operator's 2025 capacity map.
2. No more than 3 km of new 110 kV line.
3. Outside Natura 2000 areas and the coastal protection strip.
4. Parcels of at least 4 ha, so that a 100 MWh block fits with setbacks.

## What remains uncertain

- The capacity map is six months old; two queued wind projects may take the Gargždai headroom.
- Ground conditions near Šilutė are peat in places; piling costs could add 8–12 %.

## Appendix: every screened parcel

The full screening table follows so the shortlist can be audited line by line.

""" + _baltic_appendix() + "\n\n" + next_actions(
    ("Model curtailment savings",
     "Model the curtailment savings of a 100 MWh battery at each of the three shortlisted sites."),
    ("Check Gargždai headroom",
     "Find out whether the two queued wind projects will use the spare capacity at the Gargždai substation."),
)

_REPLY_SUPPLIERS = """## Renewal risk at a glance

Of the 14 supplier contracts that renew in 2025, three carry high risk: **Vantor Logistics**, **Kessel Packaging** and **Oriel Cold Storage**. Each combines an automatic renewal clause with a price index we no longer benchmark, and together they account for 46 % of the renewal spend.

## How the scores were built

Each contract was scored from 0 to 5 on four factors, weighted as shown:

- Price exposure (35 %): uncapped indexation, or an index we do not track.
- Exit cost (25 %): notice periods longer than 90 days or exit fees.
- Concentration (25 %): share of category spend with a single supplier.
- Performance (15 %): missed service levels in the last four quarters.

| Supplier | Renewal date | Score | Main driver |
|---|---|---|---|
| Vantor Logistics | 31 Mar 2025 | 4.3 | uncapped fuel index |
| Kessel Packaging | 30 Jun 2025 | 4.0 | 180-day notice period |
| Oriel Cold Storage | 30 Sep 2025 | 3.8 | 72 % of cold storage spend |
| Brightwell Labels | 31 Jan 2025 | 2.1 | missed two delivery SLAs |

The other ten contracts score below 2 and can renew on their current terms.

## Deadlines

The Vantor notice window closes on 1 January 2025. Nothing else is urgent before March.

""" + next_actions(
    ("Prepare the Vantor notice",
     "Draft a non-renewal notice for Vantor Logistics that keeps the option to negotiate capped fuel indexation."),
    ("Find a second cold store",
     "List cold storage providers within 150 km of the Venlo hub that could take 30 % of current volume."),
)

_REPLY_ONBOARDING = """## Where owners drop out

Most new workspace owners who never return leave at the **data connection step**: 38 % of owners who start onboarding stop there, against 9 % at any other step. The drop is concentrated among owners who sign up from a phone, who cannot finish the connection wizard without a desktop.

## Funnel, last 90 days (4,812 new owners)

| Step | Reached | Lost at this step |
|---|---|---|
| Account created | 4,812 | — |
| Workspace named | 4,590 | 4.6 % |
| Data connection | 4,371 | 4.8 % |
| First Lumetra commissioned | 2,710 | 38.0 % |
| Second visit within 7 days | 2,241 | 17.3 % |

## Likely causes

- The connection wizard asks for an API key that most owners have to request from their IT team.
- Owners who skip the step see an empty workspace with no sample data, so the product looks broken.

## What would help most

Offer a sample workspace when the connection step is skipped, and let the wizard send the API key request to a colleague by email.

""" + next_actions(
    ("Test a sample workspace",
     "Design an A/B test that offers a sample workspace to owners who skip the data connection step."),
    ("Size the mobile gap",
     "Estimate how many owners sign up on a phone each month and how many of them finish onboarding later on a desktop."),
)

# --- executions --------------------------------------------------------------

_EXECUTIONS = [
    {
        "id": "3f9a1c7e5b2d4a60", "sessionId": COLD_CHAIN, "turnId": "turn-1",
        "accountId": "northwind-research", "status": "completed",
        "title": "Why reefer loggers drift after nine months",
        "overview": "Explain why the temperature loggers in our refrigerated trailers start reading 0.6–0.9 °C high after about nine months in service. Use the supplied calibration logs and the vendor datasheet.",
        "categories": ["operations", "cold-chain", "sensors"],
        "createdAt": "2025-10-02T08:14:05Z", "updatedAt": "2025-10-02T09:41:37Z",
        "reply": _REPLY_DRIFT, "report": "reefer-logger-drift.pdf",
    },
    {
        "id": "8c04d6b1e97a2f35", "sessionId": COLD_CHAIN, "turnId": "turn-2",
        "accountId": "northwind-research", "status": "completed",
        "title": "Recalibrate or replace the drifting loggers",
        "overview": "Compare recalibrating the drifting loggers every six months with replacing them by sealed-probe units, over three years, including the cost of rejected loads.",
        "categories": ["operations", "cold-chain", "finance"],
        "createdAt": "2025-10-03T10:02:44Z", "updatedAt": "2025-10-03T11:26:10Z",
        "reply": _REPLY_RECALIBRATE, "report": "recalibration-vs-replacement.pdf",
    },
    {
        "id": "b7e2f9043a6c1d88", "sessionId": COLD_CHAIN, "turnId": "turn-3",
        "accountId": "northwind-research", "status": "running",
        "title": "Draft the supplier brief for sealed probes",
        "overview": "Write a supplier brief for sealed-probe temperature loggers with the accuracy, sealing and data export requirements we need.",
        "categories": ["operations", "procurement"],
        "createdAt": "2025-10-06T07:55:19Z", "updatedAt": "2025-10-06T08:03:52Z",
        "progress": {"stage": "evidence", "completedStages": 1, "totalStages": 4},
    },
    {
        "id": "1e6b3a9d0c7f4258", "sessionId": BALTIC, "turnId": "turn-1",
        "accountId": "harbor-energy-lab", "status": "completed",
        "title": "Shortlist grid battery sites on the Lithuanian coast",
        "overview": "Shortlist sites for a 100 MWh grid battery between Klaipėda and Šilutė, using the supplied grid capacity map and land register extract.",
        "categories": ["energy", "siting"],
        "createdAt": "2025-09-18T12:30:00Z", "updatedAt": "2025-09-18T15:12:48Z",
        "reply": _REPLY_BALTIC, "report": "baltic-battery-shortlist.pdf",
    },
    {
        "id": "d2a85f1c6e3b907a", "sessionId": BALTIC, "turnId": "turn-2",
        "accountId": "harbor-energy-lab", "status": "queued",
        "title": "Model curtailment savings for the shortlisted sites",
        "overview": "Model the curtailment savings of a 100 MWh battery at each of the three shortlisted sites.",
        "categories": ["energy", "finance"],
        "createdAt": "2025-10-06T09:12:31Z", "updatedAt": "2025-10-06T09:12:31Z",
    },
    {
        "id": "6a3f0e8b4d1c9725", "sessionId": SUPPLIERS, "turnId": "turn-1",
        "accountId": "northwind-research", "status": "failed",
        "title": "Score renewal risk across the 2025 supplier contracts",
        "overview": "Score the renewal risk of every supplier contract that renews in 2025 from the contract archive.",
        "categories": ["procurement", "risk"],
        "createdAt": "2025-09-25T13:01:12Z", "updatedAt": "2025-09-25T13:09:58Z",
        "error": "The contract archive link expired before the documents could be read.",
        "report": "failure-summary.pdf",
    },
    {
        "id": "9d7c2b5e1f0a3864", "sessionId": SUPPLIERS, "turnId": "turn-2",
        "accountId": "northwind-research", "status": "completed",
        "title": "Score renewal risk for the 14 supplier contracts",
        "overview": "Score the renewal risk of the 14 supplier contracts that renew in 2025, from the re-shared contract archive, and name the deadlines.",
        "categories": ["procurement", "risk"],
        "createdAt": "2025-09-26T08:40:03Z", "updatedAt": "2025-09-26T10:17:45Z",
        "reply": _REPLY_SUPPLIERS, "report": "supplier-renewal-risk.pdf",
    },
    {
        "id": "4b1d8e6a2f9c0357", "sessionId": ONBOARDING, "turnId": "turn-1",
        "accountId": "growth-insights", "status": "completed",
        "title": "Find where new workspace owners drop out",
        # This one came from the older commission form, which only had a description.
        "description": "Find the onboarding step where new workspace owners drop out, from the last 90 days of product analytics.",
        "categories": ["growth", "analytics"],
        "createdAt": "2025-09-30T14:22:10Z", "updatedAt": "2025-09-30T16:05:33Z",
        "reply": _REPLY_ONBOARDING, "report": "onboarding-drop-off.pdf",
    },
    {
        "id": "e5f0a3c7b9d2e146", "sessionId": ONBOARDING, "turnId": "turn-2",
        "accountId": "growth-insights", "status": "running",
        "title": "Design the sample workspace experiment",
        "overview": "Design an A/B test that offers a sample workspace to owners who skip the data connection step.",
        "categories": ["growth", "experiments"],
        "createdAt": "2025-10-06T06:48:27Z", "updatedAt": "2025-10-06T08:10:02Z",
        "progress": {"stage": "make", "completedStages": 2, "totalStages": 4},
    },
    {
        "id": "07c3e9a5d1b8f624", "sessionId": ONBOARDING, "turnId": "turn-3",
        "accountId": "growth-insights", "status": "failed",
        "title": "Estimate the mobile sign-up gap",
        "overview": "Estimate how many owners sign up on a phone each month and how many of them finish onboarding later on a desktop.",
        "categories": ["growth", "analytics"],
        "createdAt": "2025-10-05T17:20:44Z", "updatedAt": "2025-10-05T17:24:09Z",
        "error": "The analytics export has no device field for sign-ups before August.",
    },
]

_MORE_EXECUTIONS, _MORE_SPACE_TITLES = sample_spaces.executions(next_actions)
_EXECUTIONS += _MORE_EXECUTIONS

_BY_ID = {e["id"]: e for e in _EXECUTIONS}


def executions():
    return _EXECUTIONS


def execution(exec_id):
    return _BY_ID.get(exec_id)


def report_path(record):
    if "report" not in record:
        return None
    return "/files/%s/%s" % (record["id"], record["report"])


def excerpt(text, limit=320):
    """The first prose paragraph of a reply, as the view carries it."""
    for block in text.split("\n\n"):
        block = block.strip()
        if block and not block.startswith(("#", "|", "-", "`")):
            if len(block) <= limit:
                return block
            return block[: limit - 1].rstrip() + "…"
    return ""


def _job(record):
    job = {
        "id": record["id"],
        "sessionId": record["sessionId"],
        "turnId": record["turnId"],
        "accountId": record["accountId"],
        "title": record["title"],
        "status": record["status"],
        "categories": record["categories"],
        "createdAt": record["createdAt"],
        "updatedAt": record["updatedAt"],
    }
    if "overview" in record:
        job["originalCommission"] = {"overview": record["overview"], "language": "en"}
    if "description" in record:
        job["description"] = record["description"]
    if "reply" in record:
        job["answer"] = {"text": excerpt(record["reply"]), "chars": len(record["reply"])}
    if "progress" in record:
        job["progress"] = record["progress"]
    if "error" in record:
        job["error"] = {"message": record["error"]}
    path = report_path(record)
    if path:
        job["pdf"] = path
    return job


_SPACE_TITLES = {
    COLD_CHAIN: "Cold-chain sensor drift",
    BALTIC: "Baltic battery siting",
    SUPPLIERS: "Supplier contract renewals",
    ONBOARDING: "Onboarding funnel",
    **_MORE_SPACE_TITLES,
}


def view_document(account, generated_at):
    return {
        "schema": "lumetra.workspace-view/1",
        "view": "lumetras",
        "account": account,
        "generatedAt": generated_at,
        "spaces": [{"sessionId": sid, "title": title} for sid, title in _SPACE_TITLES.items()],
        "jobs": [_job(record) for record in _EXECUTIONS],
    }


# --- business --------------------------------------------------------------

BUSINESS_TASKS = [
    {
        "id": "KRV-902", "title": "Reconcile Q3 supplier invoices with purchase orders",
        "state": "in-progress", "owner": "mira.okafor", "available": True,
        "priority": "high", "due": "2025-11-28", "updatedAt": "2025-10-06T07:42:00Z",
    },
    {
        "id": "KRV-903", "title": "Publish the cold-chain calibration standard",
        "state": "in-review", "owner": "avery.lind", "available": True,
        "priority": "medium", "due": "2025-10-31", "updatedAt": "2025-10-05T16:10:00Z",
    },
    {
        "id": "KRV-904", "title": "Renew the Klaipėda grid connection application",
        "state": "blocked", "owner": "tomas.vaitkus", "available": True,
        "priority": "high", "due": "2025-12-15", "updatedAt": "2025-10-04T09:30:00Z",
        "blockedBy": "Waiting for the transmission operator's capacity letter.",
    },
    {
        "id": "KRV-905", "title": "Close out the onboarding sample-workspace experiment",
        "state": "done", "owner": "lena.brandt", "available": True,
        "priority": "low", "due": "2025-10-10", "updatedAt": "2025-10-03T12:05:00Z",
    },
]


def business_tasks_event(observed_at):
    return {
        "schema": "lumetra.business-tasks/1",
        "source": "canonical-task-index",
        "observedAt": observed_at,
        "workspace": "northwind",
        "tasks": BUSINESS_TASKS,
    }


def _page(page_id, title, updated, blocks):
    return {
        "id": page_id,
        "title": title,
        "updatedAt": updated,
        "blocks": [{"kind": kind, "text": text} for kind, text in blocks],
    }


BUSINESS_PAGES = [
    _page("operating-model", "Operating model", "2025-09-12T10:00:00Z", [
        ("h1", "Operating model"),
        ("p", "Northwind Cold Logistics moves temperature-controlled freight between the Benelux ports and northern Italy, with a hub in Venlo and 212 refrigerated trailers."),
        ("h2", "Revenue lines"),
        ("list", "Contract haulage for pharmaceutical distributors (61 % of revenue); spot cold-chain loads (27 %); cross-dock storage at Venlo (12 %)."),
        ("h2", "Decision rights"),
        ("p", "Lane pricing is set by the commercial lead within the margin floor; anything below the floor needs the finance director."),
    ]),
    _page("pricing", "Pricing and margin floor", "2025-08-29T14:30:00Z", [
        ("h1", "Pricing and margin floor"),
        ("p", "Lane prices are quoted per pallet and indexed quarterly to diesel and driver wages."),
        ("h3", "Margin floor"),
        ("p", "Contract lanes: 14 % contribution margin. Spot loads: 22 %, because empty return legs are likelier."),
        ("pre", "price = base_rate × (1 + fuel_index_delta × 0.38) + temperature_surcharge"),
    ]),
    _page("supplier-policy", "Supplier policy", "2025-09-26T11:15:00Z", [
        ("h1", "Supplier policy"),
        ("p", "No single supplier may hold more than 60 % of spend in a category without a documented exit plan."),
        ("h2", "Renewals"),
        ("list", "Review every contract 120 days before its renewal date; refuse uncapped indexation; prefer notice periods of 90 days or less."),
        ("h4", "Owner"),
        ("p", "Procurement lead, with finance sign-off above €50,000 a year."),
    ]),
    _page("cold-chain-standard", "Cold-chain quality standard", "2025-10-05T16:10:00Z", [
        ("h1", "Cold-chain quality standard"),
        ("p", "Every trailer carries two independent temperature loggers. Readings are kept for five years."),
        ("h2", "Calibration"),
        ("p", "Loggers are calibrated against a reference probe every twelve months, or every six months on lanes with more than 20 defrost cycles a week (draft, in review)."),
        ("pre", "Excursion: reading outside 2–8 °C for more than 15 consecutive minutes."),
    ]),
    _page("escalation-contacts", "Escalation contacts", "2025-07-01T09:00:00Z", [
        ("h1", "Escalation contacts"),
        ("list", "Operations: Avery Lind; Finance: Mira Okafor; Energy projects: Tomas Vaitkus; Product growth: Lena Brandt."),
        ("p", "Out of hours, temperature excursions go to the duty dispatcher first."),
    ]),
]


def business_reference():
    return {
        "schema": "lumetra.business-record/1",
        "state": "published",
        "publishedAt": "2025-10-05T16:20:00Z",
        "revision": 17,
        "reference": {
            "schema": "lumetra.business-reference/1",
            "title": "Northwind business reference",
            "pages": BUSINESS_PAGES,
        },
    }
