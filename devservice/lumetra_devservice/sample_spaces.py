"""More research spaces for the sample workspace, so the overview has groups, categories and paging to show.

Each space is a short table; identifiers are derived from the titles so they stay fixed between runs.
"""

import hashlib
import uuid

_NAMESPACE = uuid.UUID("6f1c2a4e-3b7d-4e9a-8c51-0d2e7f6a9b13")

# (space title, account, [turn, ...]); a turn is (title, overview, status, categories, day, reply or None)
# where a reply is (summary, [finding, ...], [(choice label, choice objective), ...]).
SPACES = [
    ("Warehouse picking errors", "northwind-research", [
        ("Where picking errors start in the Venlo hub",
         "Find which zones and shifts produce most picking errors in the Venlo hub from the last six months of scan logs.",
         "completed", ["operations", "warehousing"], "2025-06-03",
         ("Two thirds of the picking errors come from the mezzanine zone on the late shift, where similar cartons share adjacent slots.",
          ["Mezzanine slots M-14 to M-31 account for 41 % of mis-picks.",
           "Errors double in the last two hours of the late shift."],
          [("Re-slot the mezzanine", "Propose a re-slotting of mezzanine rows M-14 to M-31 that separates look-alike cartons."),
           ("Test a shift change", "Estimate the effect of moving the late shift's break forty minutes later.")])),
        ("Re-slot the mezzanine look-alikes",
         "Propose a re-slotting of the mezzanine rows that keeps look-alike cartons apart without lengthening pick paths.",
         "running", ["operations", "warehousing"], "2025-06-10", None),
    ]),
    ("Fleet electrification", "harbor-energy-lab", [
        ("Which delivery routes can go electric first",
         "Rank our 38 urban delivery routes by how easily a 300 km electric van could serve them with depot charging only.",
         "completed", ["energy", "fleet"], "2025-06-12",
         ("Twenty-two routes fit a 300 km van with depot charging alone; the other sixteen need one opportunity charge or a larger battery.",
          ["The longest urban route is 214 km including the return leg.",
           "Winter range losses push six more routes over the limit."],
          [("Cost the depot chargers", "Estimate the grid connection and charger cost for 22 vans at the Venlo depot."),
           ("Plan a winter pilot", "Design a two-month winter pilot with four electric vans on the marginal routes.")])),
        ("Cost the depot chargers",
         "Estimate the grid connection and charger cost for 22 electric vans charging overnight at the Venlo depot.",
         "completed", ["energy", "finance"], "2025-06-19",
         ("Overnight charging of 22 vans needs a 350 kVA connection upgrade; chargers and works come to about €310,000.",
          ["Staggered charging keeps the peak under 290 kW.",
           "The grid operator quotes 14 weeks for the upgrade."],
          [("Compare leasing", "Compare buying the chargers with a charging-as-a-service lease over eight years.")])),
        ("Winter pilot design",
         "Design a two-month winter pilot with four electric vans on the routes closest to the range limit.",
         "queued", ["energy", "fleet", "experiments"], "2025-10-01", None),
    ]),
    ("Pharma customer churn", "growth-insights", [
        ("Why pharmaceutical customers leave",
         "Explain why five pharmaceutical distributors ended their contracts in the last eighteen months, from account notes and tender records.",
         "completed", ["growth", "customers"], "2025-06-20",
         ("Four of the five left after a tender that weighted audit readiness above price; our audit documentation arrived late each time.",
          ["Each lost tender asked for GDP audit evidence within ten working days.",
           "Price was within 3 % of the winner in four of the five tenders."],
          [("Audit pack", "Define a standing audit evidence pack that can be sent within two working days."),
           ("Win-back list", "Rank the five lost customers by how likely a win-back offer is to succeed.")])),
    ]),
    ("Diesel hedging", "northwind-research", [
        ("Should we hedge next year's diesel",
         "Assess whether hedging half of next year's diesel volume would have reduced cost volatility over the past five years.",
         "completed", ["finance", "risk"], "2025-07-01",
         ("A rolling 50 % hedge would have cut quarterly fuel-cost swings by about 40 % at an average premium of 1.1 %.",
          ["The largest avoided swing was in the second quarter of 2022.",
           "Hedging beyond twelve months added cost without reducing volatility further."],
          [("Draft a hedging policy", "Draft a board-ready diesel hedging policy with limits and counterparties.")])),
        ("Draft a diesel hedging policy",
         "Draft a board-ready diesel hedging policy with volume limits, tenor limits and approved counterparties.",
         "failed", ["finance", "risk"], "2025-07-08", None),
    ]),
    ("Driver retention", "growth-insights", [
        ("What keeps drivers for more than two years",
         "Find which working conditions distinguish drivers who stay more than two years, from HR records and exit interviews.",
         "completed", ["people", "analytics"], "2025-07-03",
         ("Predictable home time matters more than pay: drivers with fixed weekend rosters stay almost twice as long.",
          ["Median tenure with fixed weekends: 3.4 years; without: 1.8 years.",
           "Pay differences under 6 % show no link to tenure."],
          [("Roster pilot", "Design a fixed-weekend roster pilot for the Milan lane drivers.")])),
    ]),
    ("Port congestion", "harbor-energy-lab", [
        ("How Rotterdam congestion delays our reefers",
         "Measure how terminal congestion in Rotterdam delayed our refrigerated pickups this year and what it cost.",
         "completed", ["logistics", "operations"], "2025-07-09",
         ("Congestion added a median of 3.2 hours per pickup in peak weeks, costing about €96,000 in idle reefer time this year.",
          ["Delays cluster on Mondays and after weekend vessel bunching.",
           "Pre-booked slots cut the delay by half where used."],
          [("Slot booking plan", "Plan a switch to pre-booked terminal slots for all Monday pickups.")])),
        ("Monday slot booking plan",
         "Plan a switch to pre-booked terminal slots for all Monday pickups in Rotterdam.",
         "running", ["logistics"], "2025-10-04", None),
    ]),
    ("Warehouse solar roof", "harbor-energy-lab", [
        ("Size a solar roof for the Venlo hub",
         "Size a rooftop solar installation for the Venlo hub from the roof plans and a year of half-hourly consumption.",
         "completed", ["energy", "siting"], "2025-07-14",
         ("A 640 kWp array covers 38 % of the hub's yearly use and pays back in about seven years without a battery.",
          ["Cold-store load matches the midday solar peak well.",
           "The north roof section needs a structural survey first."],
          [("Battery or not", "Test whether a 500 kWh battery shortens the payback of the solar roof.")])),
    ]),
    ("Customs paperwork", "northwind-research", [
        ("Where customs declarations get stuck",
         "Find which declaration fields cause most customs holds on our UK loads since the new import controls.",
         "completed", ["compliance", "logistics"], "2025-07-21",
         ("Commodity codes at the wrong level of detail cause 58 % of holds; most come from three shippers' templates.",
          ["Holds last a median of 19 hours.",
           "Declarations prepared by our own desk are held four times less often."],
          [("Fix the templates", "Write corrected declaration templates for the three shippers with the most holds.")])),
        ("Corrected shipper templates",
         "Write corrected customs declaration templates for the three shippers whose declarations are held most often.",
         "queued", ["compliance"], "2025-10-02", None),
    ]),
    ("Insurance renewal", "northwind-research", [
        ("Compare cargo insurance offers",
         "Compare the three cargo insurance renewal offers on cover, exclusions and the temperature-excursion clause.",
         "completed", ["finance", "risk", "procurement"], "2025-07-28",
         ("The cheapest offer excludes excursions shorter than four hours, which would have left 70 % of last year's claims uncovered.",
          ["Offer B covers excursions from 30 minutes at a 6 % higher premium.",
           "All three raise the deductible for pharmaceutical loads."],
          [("Negotiate offer B", "Prepare negotiation points to bring offer B's premium closer to offer A.")])),
    ]),
    ("Tender pipeline", "growth-insights", [
        ("Which public tenders to bid on this quarter",
         "Screen this quarter's published cold-chain tenders and rank them by fit with our lanes and certifications.",
         "completed", ["growth", "customers"], "2025-08-04",
         ("Five of the nineteen tenders fit our lanes and certifications; two of them close within three weeks.",
          ["Hospital group tenders favour two-logger trailers, which we already run.",
           "Three tenders require a presence in Austria that we lack."],
          [("Bid plan", "Build a bid plan for the two tenders that close within three weeks.")])),
        ("Bid plan for the two urgent tenders",
         "Build a bid plan, with owners and dates, for the two cold-chain tenders closing within three weeks.",
         "completed", ["growth"], "2025-08-06",
         ("Both bids can be met by 29 August if pricing is fixed by the 22nd; the audit pack is the critical path.",
          ["The hospital tender asks for a site visit in week 34.",
           "Reusing last year's pricing model saves about three days."],
          [("Pricing check", "Check the reused pricing model against this year's diesel and wage indices.")])),
    ]),
    ("Trailer maintenance", "northwind-research", [
        ("Predict refrigeration unit failures",
         "Find early signs of refrigeration unit failure in our trailer telemetry, from two years of fault codes and repair orders.",
         "completed", ["operations", "sensors", "maintenance"], "2025-08-11",
         ("Rising compressor cycling in the three weeks before a breakdown predicts 64 % of failures with few false alarms.",
          ["Units older than six years fail three times as often.",
           "Most failures happen in July and August."],
          [("Alert rule", "Define an alert rule on compressor cycling with a target of under one false alarm a week.")])),
        ("Compressor cycling alert",
         "Define an alert rule on compressor cycling that flags likely refrigeration failures three weeks ahead.",
         "running", ["maintenance", "sensors"], "2025-10-05", None),
    ]),
    ("Office consolidation", "growth-insights", [
        ("Can we close the Eindhoven office",
         "Assess whether the Eindhoven sales office can move into the Venlo hub without losing customer contact.",
         "completed", ["finance", "people"], "2025-08-18",
         ("Moving saves about €140,000 a year; 11 of 14 staff live within 45 minutes of Venlo.",
          ["Customer visits from Eindhoven average two a week.",
           "The Venlo hub has space for 16 desks after the mezzanine refit."],
          [("Staff consultation", "Prepare a staff consultation plan for the move to Venlo.")])),
    ]),
    ("Packaging waste", "harbor-energy-lab", [
        ("Cut single-use insulation in pharma loads",
         "Estimate how much single-use insulation reusable thermal covers would save on pharmaceutical loads.",
         "completed", ["sustainability", "operations"], "2025-08-25",
         ("Reusable covers would replace about 31 tonnes of single-use insulation a year and pay back within 14 months.",
          ["Covers last about 120 trips before replacement.",
           "Two customers already accept reusable covers in their tender requirements."],
          [("Return logistics", "Design the return flow for reusable covers between customer sites and Venlo.")])),
    ]),
    ("Route pricing", "northwind-research", [
        ("Are our spot prices too low on the Alps crossing",
         "Compare our spot prices on the Brenner crossing with market rates and our own costs over the last year.",
         "completed", ["finance", "pricing"], "2025-09-01",
         ("Our spot prices on the Brenner crossing sit 9 % under market and 2 % under the margin floor in winter.",
          ["Winter toll increases were never passed on.",
           "Competitors add a seasonal surcharge from November to March."],
          [("Seasonal surcharge", "Propose a winter surcharge for the Brenner crossing and its effect on volume.")])),
        ("Winter surcharge proposal",
         "Propose a winter surcharge for the Brenner crossing and estimate its effect on spot volume.",
         "failed", ["pricing"], "2025-09-03", None),
    ]),
    ("Dock scheduling", "northwind-research", [
        ("Reduce dock waiting at the Venlo hub",
         "Find why inbound trucks wait at the Venlo docks and how scheduling could shorten it.",
         "completed", ["operations", "logistics"], "2025-09-08",
         ("Inbound trucks wait a median of 47 minutes because arrivals bunch between 06:00 and 08:00.",
          ["Half of the carriers could arrive after 10:00 without penalty.",
           "Two docks stand idle most afternoons."],
          [("Appointment windows", "Design dock appointment windows that spread arrivals across the day.")])),
    ]),
    ("Data retention", "growth-insights", [
        ("How long must we keep logger data",
         "Summarise how long temperature logger data must be kept under the rules our pharmaceutical customers follow.",
         "completed", ["compliance"], "2025-09-10",
         ("Five years covers every customer requirement we found; one contract asks for one year after product expiry, which is shorter.",
          ["Two customers require the raw readings, not only summaries.",
           "Our current archive keeps raw readings for three years."],
          [("Archive change", "Plan the archive change from three to five years of raw readings and its storage cost.")])),
    ]),
    ("Heat pump retrofit", "harbor-energy-lab", [
        ("Heat the offices from cold-store waste heat",
         "Estimate whether waste heat from the cold-store compressors could heat the Venlo offices through a heat pump.",
         "queued", ["energy", "sustainability"], "2025-10-06", None),
    ]),
    ("Customer portal usage", "growth-insights", [
        ("Which customers use the tracking portal",
         "Find which customers use the shipment tracking portal and what they look at, from six months of portal logs.",
         "completed", ["growth", "analytics", "customers"], "2025-09-15",
         ("Only 23 of 140 customers log in monthly, but they account for 58 % of revenue; most look only at temperature charts.",
          ["Excursion alerts by email are opened far more than portal pages.",
           "No customer has used the document download page since May."],
          [("Alert-first portal", "Propose a portal redesign that starts from temperature alerts and charts.")])),
    ]),
    ("Subcontractor audit", "northwind-research", [
        ("Audit readiness of our subcontracted hauliers",
         "Check which of our 12 subcontracted hauliers could pass a GDP audit, from their questionnaires and certificates.",
         "completed", ["compliance", "procurement", "risk"], "2025-09-19",
         ("Eight of the twelve hauliers would pass; three lack logger calibration records and one has an expired certificate.",
          ["The expired certificate belongs to the haulier with most Milan loads.",
           "Calibration records are missing only for trailers older than 2019."],
          [("Remediation letters", "Draft remediation letters to the four hauliers that would fail an audit.")])),
    ]),
    ("Energy tariffs", "harbor-energy-lab", [
        ("Fixed or dynamic electricity tariff for the hub",
         "Compare a fixed and a dynamic electricity tariff for the Venlo hub over last year's half-hourly consumption.",
         "completed", ["energy", "finance"], "2025-09-22",
         ("A dynamic tariff would have saved 11 % last year, provided the cold store could shift two hours of cooling to the night.",
          ["Pre-cooling by 1 °C overnight keeps goods within range all day.",
           "The saving disappears if the winter price spikes of 2022 repeat."],
          [("Pre-cooling trial", "Design a two-week pre-cooling trial to confirm the cold store can shift its load.")])),
        ("Pre-cooling trial",
         "Design a two-week trial that shifts cold-store cooling to the night while keeping goods in range.",
         "running", ["energy", "operations", "experiments"], "2025-10-03", None),
    ]),
    ("Training needs", "growth-insights", [
        ("What dispatchers need to learn",
         "Find the most common dispatcher mistakes in the incident log and the training that would prevent them.",
         "completed", ["people", "operations"], "2025-09-24",
         ("Most incidents come from handovers between shifts; a fifteen-minute structured handover would address 40 % of them.",
          ["New dispatchers make three times as many routing errors in their first month.",
           "Excursion escalations are usually correct but late."],
          [("Handover checklist", "Write a structured shift handover checklist for dispatchers.")])),
    ]),
    ("Rail freight option", "harbor-energy-lab", [
        ("Can rail carry part of the Milan lane",
         "Assess moving part of the Rotterdam–Milan volume to intermodal rail with reefer containers.",
         "completed", ["logistics", "sustainability", "finance"], "2025-09-27",
         ("Rail could take about a third of the Milan volume at 6 % lower cost and 70 % lower emissions, at the price of one extra day.",
          ["Pharmaceutical customers accept the extra day for non-urgent stock.",
           "Reefer container power on the rail leg needs a generator set."],
          [("Pilot with one customer", "Plan a rail pilot with the pharmaceutical customer that has the most non-urgent volume.")])),
    ]),
    ("Complaint handling", "growth-insights", [
        ("Why complaints take two weeks to close",
         "Find why customer complaints take a median of two weeks to close, from the complaint tracker.",
         "failed", ["customers", "operations"], "2025-09-29", None),
        ("Complaint closing times, second attempt",
         "Find why customer complaints take a median of two weeks to close, from the re-exported complaint tracker.",
         "completed", ["customers", "operations"], "2025-09-30",
         ("Complaints wait for logger data: the median complaint spends nine days waiting for a temperature report.",
          ["Reports that are generated automatically arrive within an hour.",
           "Only one in four complaint types needs a site visit."],
          [("Automatic reports", "Specify automatic temperature reports attached to every new complaint.")])),
    ]),
    ("Cyber security review", "northwind-research", [
        ("Assess telematics supplier security",
         "Review the telematics supplier's security answers and name the gaps that matter for our trailer data.",
         "completed", ["risk", "compliance", "procurement"], "2025-10-01",
         ("The supplier's controls are adequate except for shared administrator accounts and no tested restore of backups.",
          ["Data is encrypted in transit and at rest.",
           "Penetration tests are yearly and the last report is available on request."],
          [("Contract clauses", "Draft contract clauses that require named administrator accounts and a yearly restore test.")])),
    ]),
    ("Spare parts stock", "northwind-research", [
        ("Right-size the spare parts stock",
         "Find which trailer spare parts we overstock and which we run out of, from two years of stores data.",
         "completed", ["operations", "maintenance", "finance"], "2025-10-02",
         ("€62,000 of stock has not moved in 18 months, while door seals and fan motors ran out eleven times.",
          ["Door seals fail mostly in winter.",
           "Two suppliers deliver fan motors within 48 hours."],
          [("Reorder points", "Set reorder points for the twenty parts that ran out most often.")])),
    ]),
    ("Carbon reporting", "harbor-energy-lab", [
        ("Prepare the first carbon report",
         "Prepare a first greenhouse gas inventory for the company from fuel cards, electricity bills and refrigerant logs.",
         "running", ["sustainability", "compliance"], "2025-10-05", None),
    ]),
    ("Night deliveries", "growth-insights", [
        ("Would night deliveries win city customers",
         "Assess whether quiet night deliveries would win supermarket customers in Amsterdam and Milan.",
         "queued", ["growth", "logistics"], "2025-10-06", None),
    ]),
    ("Refrigerant phase-out", "northwind-research", [
        ("Which units must change refrigerant",
         "List which refrigeration units use refrigerants being phased out and when each must be replaced or converted.",
         "completed", ["compliance", "maintenance", "sustainability"], "2025-08-28",
         ("Sixty-three units run on a refrigerant whose service use ends in 2030; converting costs about a fifth of a new unit.",
          ["Units bought after 2021 already use the replacement refrigerant.",
           "Conversion takes two days per unit in our own workshop."],
          [("Conversion schedule", "Build a conversion schedule that avoids taking more than three trailers off the road at once.")])),
    ]),
]

_STAMP_TIME = ["07:12:40", "09:48:05", "11:03:27", "13:36:51", "15:20:14"]


def _execution_id(title):
    return hashlib.sha256(title.encode("utf-8")).hexdigest()[:16]


def _reply(summary, findings, choices, next_actions):
    text = "## Summary\n\n" + summary + "\n\n## Findings\n\n"
    text += "".join("- " + finding + "\n" for finding in findings)
    return text + "\n" + next_actions(*choices)


def executions(next_actions):
    """The records and the space titles, in the same shapes as the hand-written sample."""
    records = []
    titles = {}
    for space_title, account, turns in SPACES:
        space = str(uuid.uuid5(_NAMESPACE, space_title))
        titles[space] = space_title
        for number, (title, overview, status, categories, day, reply) in enumerate(turns, start=1):
            started = "%sT%sZ" % (day, _STAMP_TIME[number % len(_STAMP_TIME)])
            finished = "%sT%sZ" % (day, _STAMP_TIME[(number + 2) % len(_STAMP_TIME)])
            record = {
                "id": _execution_id(title), "sessionId": space, "turnId": "turn-%d" % number,
                "accountId": account, "status": status, "title": title, "overview": overview,
                "categories": categories, "createdAt": started, "updatedAt": max(started, finished),
            }
            if reply is not None:
                record["reply"] = _reply(*reply, next_actions)
                record["report"] = _execution_id(title) + ".pdf"
            if status == "running":
                record["progress"] = {"stage": "evidence", "completedStages": 1, "totalStages": 4}
            if status == "failed":
                record["error"] = "A source document could not be read."
            records.append(record)
    return records, titles
