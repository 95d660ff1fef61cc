// The detail pane of one execution in the Lumetras view: its commission, its captured reply with the way into
// Explore, and the download of its report.
import { failureText } from '../../bridge';
import { type ResearchSpace, recordLabel } from '../../collection';
import type { Execution } from '../../commands';
import { ResultLine, button, el } from '../../dom';
import { DisposableList, whileLive } from '../../lifetime';
import { type ParsedReply, parseNextChoices } from '../../next-choices';
import { needsService } from '../../offline';
import type { Frame } from '../registry';

export const BACK_TO_ALL = '\u2190 All Lumetras';
export const EXECUTION_LABEL = 'Execution ';
export const COMMISSION_HEADING = 'Commission';
export const EXCERPT_HEADING = 'Reply excerpt';
export const REPLY_HEADING = 'Captured reply';
export const TRUNCATED_REPLY_HEADING = 'Captured reply \u00b7 first 50,000 characters';
export const LOADING_REPLY = 'Loading the captured reply\u2026';
export const REPLY_UNAVAILABLE = 'The captured reply is unavailable.';
export const RETRY_REPLY = 'Retry opening the captured reply';
export const EXPLORE_NEXT = 'Explore the next move';
export const SAVE_REPORT = 'Save report PDF';

/** The one status value with a captured reply and a way into Explore. */
export const COMPLETED = 'completed';

const SEPARATOR = ' \u00b7 ';

/** The button of a report's download and the line under it that says how it went. */
export interface ReportControls {
    readonly save: HTMLButtonElement;
    readonly result: ResultLine;
}

/** Downloads still running, by execution id, with the controls of the pane that shows each now. */
export type ReportDownloads = Map<string, ReportControls>;

export interface DetailOptions {
    readonly frame: Pick<Frame, 'bridge' | 'open' | 'render' | 'selectRecord' | 'connection' | 'state'>;
    /** Kept by the view across panes, so a pane drawn again knows a download is still running. */
    readonly downloads: ReportDownloads;
}

/** What the pane shows: a data refresh keeps a pane whose execution and status are unchanged. */
export function detailKey(execution: Execution): string {
    return JSON.stringify([execution.id, execution.status]);
}

function chooserOptions(members: readonly Execution[]): HTMLOptionElement[] {
    return members.map((member) =>
        el('option', {
            attrs: { value: member.id },
            text: member.status === '' ? member.turnId : member.turnId + SEPARATOR + member.status,
        }),
    );
}

/** One drawing of the pane; the reply it asks for is dropped once the pane is drawn again or left. */
export class ExecutionDetail {
    readonly key: string;
    readonly #store = new DisposableList();
    // Named by its label's text alone: the label round it would add the chosen execution to its name.
    readonly #chooser = el('select', { attrs: { 'aria-label': EXECUTION_LABEL.trim() } });
    readonly #execution: Execution;
    readonly #results: ResultLine[] = [];

    constructor(container: HTMLElement, options: DetailOptions, space: ResearchSpace, execution: Execution) {
        this.key = detailKey(execution);
        this.#execution = execution;
        const { frame } = options;
        const completed = execution.status === COMPLETED;
        const back = button(BACK_TO_ALL, () => {
            frame.open('research');
        });

        const chooser = this.#chooser;
        chooser.append(...chooserOptions(space.executions));
        chooser.value = execution.id;
        chooser.addEventListener('change', () => {
            frame.selectRecord(chooser.value);
            // The render replaced the list; keep the keyboard on the new one.
            container.querySelector('select')?.focus();
        });

        const meta = [execution.status, execution.sessionId, execution.turnId].filter((value) => value !== '');
        container.replaceChildren(
            back,
            el('h1', { text: recordLabel(execution) }),
            el('label', {}, EXECUTION_LABEL, chooser),
            el('small', { className: 'record-meta', text: meta.join(SEPARATOR) }),
        );
        if (execution.question !== '') {
            container.append(el('h2', { text: COMMISSION_HEADING }), el('p', { text: execution.question }));
        }

        let parsed: ParsedReply = { text: execution.report, choices: [], truncated: false };
        const explore = button(EXPLORE_NEXT, () => {
            frame.open('explore', { source: { ...execution, reply: parsed } });
        });
        explore.disabled = true;

        if (execution.report !== '' || completed) {
            const heading = el('h2', { text: EXCERPT_HEADING });
            const paragraph = el('p', { text: execution.report === '' ? LOADING_REPLY : execution.report });
            container.append(heading, paragraph);
            if (completed) {
                const reply = frame.bridge.invoke('execution_reply', { id: execution.id });
                // The chat renderer comes with its own code, fetched with the first reply rather than with the page.
                const renderer = import('../../private-room/chat');
                whileLive(this.#store.signal, Promise.all([reply, renderer])).then(
                    ([answer, chat]) => {
                        parsed = parseNextChoices(answer);
                        heading.textContent = parsed.truncated ? TRUNCATED_REPLY_HEADING : REPLY_HEADING;
                        const body = chat.chatBody(parsed.text, false);
                        body.classList.add('captured-reply');
                        paragraph.replaceWith(body);
                        chat.openLinksWith(container, (url) => {
                            frame.bridge.invoke('open_external_link', { url }).catch(() => undefined);
                        });
                        explore.disabled = false;
                        needsService(explore, frame.state);
                    },
                    () => {
                        if (execution.report === '') paragraph.textContent = REPLY_UNAVAILABLE;
                        const retry = button(RETRY_REPLY, () => {
                            frame.render();
                        });
                        needsService(retry, frame.state);
                        container.append(retry);
                    },
                );
            }
        }
        if (completed) container.append(explore);
        if (execution.artifact) {
            const save = saveButton(frame, options.downloads, execution);
            this.#results.push(save.result);
            container.append(save.group);
        }
    }

    /** A live update grew or changed the research space: its executions are offered anew, the rest stays. */
    updateChooser(space: ResearchSpace): void {
        const chooser = this.#chooser;
        const options = chooserOptions(space.executions);
        const same =
            options.length === chooser.options.length &&
            options.every((option, index) => option.text === chooser.options[index]?.text);
        if (same) return;
        chooser.replaceChildren(...options);
        chooser.value = this.#execution.id;
    }

    /** The pane is left: what its actions said goes with it. */
    dispose(): void {
        this.#store.dispose();
        for (const result of this.#results) result.set('');
    }
}

/** The report's download: its outcome is said under its button while the connection lasts. */
function saveButton(
    frame: DetailOptions['frame'],
    downloads: ReportDownloads,
    execution: Execution,
): { group: HTMLElement; result: ResultLine } {
    const save = button(SAVE_REPORT);
    needsService(save, frame.state);
    const result = new ResultLine();
    const mine: ReportControls = { save, result };
    // A pane drawn again while its download runs keeps the button off until that download ends, and hears how
    // it ended.
    if (downloads.has(execution.id)) {
        save.disabled = true;
        downloads.set(execution.id, mine);
    }
    save.addEventListener('click', () => {
        save.disabled = true;
        result.set('');
        downloads.set(execution.id, mine);
        const download = frame.bridge.invoke('download_report', { id: execution.id });
        const current = (): ReportControls => downloads.get(execution.id) ?? mine;
        whileLive(frame.connection, download).then(
            (fileName) => {
                current().result.saved(fileName, frame.bridge.invoke);
            },
            (error: unknown) => {
                current().result.set(failureText(error));
            },
        );
        void download
            .catch(() => undefined)
            .finally(() => {
                const { save: shown } = current();
                downloads.delete(execution.id);
                shown.disabled = false;
            });
    });
    return { group: el('div', { className: 'action-group' }, save, result.element, result.actions), result };
}
