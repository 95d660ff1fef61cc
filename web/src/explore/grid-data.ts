// The exploration catalogue built into the page. It is checked by parseExplorationGrid at load.

export const GRID_DATA: unknown = {
    schema: 'lumetra.exploration-grid/1',
    sections: [
        {
            id: 'research-question',
            title: 'Explore a question',
            detail: 'Design an investigation and build on what it finds.',
            kind: 'actions',
            portfolio: false,
            actions: [
                {
                    id: 'orchestrate-investigation',
                    label: 'Prepare an orchestrated investigation',
                    objective:
                        'State the question, competing explanations, and what evidence would change the decision. ' +
                        'Gather and challenge evidence in independent lanes. Compare against a stated baseline, ' +
                        'record supported findings and limitations, and return a specific next question.',
                    plan: 'parallel-evidence',
                },
                {
                    id: 'compare-approaches',
                    label: 'Compare two approaches',
                    objective:
                        'Name two plausible approaches to the question and a common baseline. Specify matched ' +
                        'inputs, success criteria and a disconfirming case. Return the evidence for a choice and ' +
                        'what remains uncertain.',
                    plan: 'parallel-evidence',
                },
            ],
        },
        {
            id: 'image-commission',
            title: 'Image Commission',
            detail: 'Generate variations or edit an image from a previous run.',
            kind: 'image',
        },
        {
            id: 'commercial-work',
            title: 'Make money with my work',
            detail: 'Start with something I already own.',
            kind: 'actions',
            portfolio: true,
            actions: [
                {
                    id: 'sell-one',
                    label: 'Find one thing I can sell',
                    objective:
                        'Choose one deliverable I can sell using work already available. Name one buyer, proof I ' +
                        'can show and an observable test of willingness to pay that requires no new spending.',
                },
                {
                    id: 'prepare-demo',
                    label: 'Get one demo ready',
                    objective:
                        'Find one useful demo I can assemble from existing work. Name the proof and the smallest ' +
                        'remaining task.',
                },
            ],
        },
        {
            id: 'project-connections',
            title: 'Explore connections',
            detail: 'See what my projects can do together.',
            kind: 'actions',
            portfolio: true,
            actions: [
                {
                    id: 'combine-projects',
                    label: 'Combine two projects',
                    objective:
                        'Find two existing projects that solve a specific problem together. Say what each ' +
                        'contributes and how to demonstrate the combination.',
                },
                {
                    id: 'overlooked-use',
                    label: 'Find an overlooked use',
                    objective:
                        'Find an unexpected practical use of my work. Tie it to evidence and give me one test that ' +
                        'costs nothing new.',
                },
            ],
        },
        {
            id: 'return-to-finding',
            title: 'Return to a finding',
            detail: 'Open a real result and take it further.',
            kind: 'findings',
        },
        {
            id: 'next-move',
            title: 'Choose my next move',
            detail: 'Find one useful thing I can do now.',
            kind: 'actions',
            portfolio: false,
            actions: [
                {
                    id: 'next-useful-move',
                    label: 'Find a move with what I have',
                    objective:
                        'Assume I can use my judgment and existing work. Choose one attainable next move, then give ' +
                        'me a check that shows whether it helped.',
                },
                {
                    id: 'blocking-decision',
                    label: 'Find the decision holding me up',
                    objective:
                        'Find the one decision that would unlock progress. Name the evidence and smallest remaining ' +
                        'uncertainty.',
                },
                {
                    id: 'lighter-workload',
                    label: 'Make today’s workload lighter',
                    objective:
                        'Using only the circumstances I share, identify one thing I can do, defer, or ask for help ' +
                        'with today. Keep it manageable with limited time, energy, and money. Leave any external ' +
                        'action to me.',
                },
            ],
        },
    ],
    resultActions: [
        {
            id: 'extract-findings',
            label: 'Extract the findings',
            objective:
                'Review the exact parent result. Return each supported finding with its evidence locator, ' +
                'uncertainty and scope. Separate hypotheses, failures and missing artifacts. Identify which finding ' +
                'is worth carrying forward and why.',
            pinned: true,
            compose: 'extract',
        },
        {
            id: 'record-finding',
            label: 'Record a finding',
            objective: 'Keep a finding and its evidence with this exact result on this device.',
            pinned: true,
            compose: 'record',
        },
        {
            id: 'next-commission',
            label: 'Design the next commission',
            objective:
                'Use the exact parent result to prepare one follow-up investigation. Cite the specific finding or ' +
                'uncertainty being carried forward. State the decision, required sources, baseline, deliverable and ' +
                'acceptance check. Keep the previous findings and their limits visible.',
            pinned: true,
            compose: 'follow-up',
            newPlan: 'parallel-evidence',
        },
        {
            id: 'verify-finding',
            label: 'Verify the key finding',
            objective:
                'Identify the most consequential claim in this exact result and give me the smallest reproducible ' +
                'way to verify it.',
            pinned: false,
        },
        {
            id: 'make-deliverable',
            label: 'Turn this into a deliverable',
            objective:
                'Use this exact result to propose one concrete deliverable I can finish with the work I already have.',
            pinned: false,
        },
        {
            id: 'different-direction',
            label: 'Explore a different direction',
            objective:
                'Using evidence from this exact result, propose one alternative that could be useful and say what ' +
                'would make it worth pursuing.',
            pinned: false,
        },
    ],
    portfolioActions: ['sell-one', 'combine-projects', 'overlooked-use'],
};
