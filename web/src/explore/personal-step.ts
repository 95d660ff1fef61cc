// One personal obligation and a small next step for it, kept only on this device.
import { announce } from '../announce';
import { button, drawEntries, el, labelled } from '../dom';
import { card, drawPage, statusLine } from './page';
import { readJson, remove, writeJson } from '../device-storage';
import { isRecord } from '../service-value';
import { PERSONAL_STEP_KEY } from './storage';

export const STEP_OPTIONS = [
    { label: 'Write down the first step', help: 'Name one small task I can do with what I have today.' },
    { label: 'Ask someone for help', help: 'Choose one person and one specific thing to ask for.' },
    { label: 'Check what’s due', help: 'Find the actual deadline and decide what needs my attention first.' },
    { label: 'Set it aside for now', help: 'Choose when I want to look at this again.' },
] as const;

export const WHEN_CHOICES = ['Today', 'This week', 'When I’m ready'] as const;
const MAX_NOTE = 180;
export const STEP_CLEARED_TEXT = 'Personal step cleared.';
export const STEP_NOT_KEPT_TEXT = 'Could not keep this step on this device.';
export const KEPT_ON_DEVICE_TEXT = 'Keep this step to save it on this device only.';

export interface PersonalStep {
    action: string;
    note: string;
    when: string;
}

export function storedStep(): PersonalStep | undefined {
    const value = readJson(PERSONAL_STEP_KEY);
    if (!isRecord(value)) return undefined;
    const { action, note, when } = value;
    if (typeof action !== 'string' || typeof note !== 'string' || typeof when !== 'string') return undefined;
    return { action, note, when };
}

function optionOf(action: string) {
    return STEP_OPTIONS.find((option) => option.label === action);
}

/** `home` redraws the home page, with a status line at its top when given. */
export function showPersonalStep(container: HTMLElement, home: (status?: string) => void): void {
    const back = () => {
        home();
    };
    const step = storedStep();
    const option = step === undefined ? undefined : optionOf(step.action);
    if (step === undefined || option === undefined) {
        showOptions(container, home);
        return;
    }
    const grid = drawPage(container, step.action, back);
    grid.before(el('p', { text: step.note === '' ? option.help : step.note }), el('p', { text: step.when }));
    grid.append(
        card('Change my step', undefined, () => {
            showStepEditor(container, home, step, back);
        }),
        card('Mark done', undefined, () => {
            remove(PERSONAL_STEP_KEY);
            home(STEP_CLEARED_TEXT);
        }),
    );
}

function showOptions(container: HTMLElement, home: (status?: string) => void): void {
    const grid = drawPage(container, 'What would make this easier?', () => {
        home();
    });
    const again = () => {
        showOptions(container, home);
    };
    for (const option of STEP_OPTIONS) {
        grid.append(
            card(option.label, option.help, () => {
                showStepEditor(container, home, { action: option.label, note: '', when: WHEN_CHOICES[0] }, again);
            }),
        );
    }
}

function showStepEditor(
    container: HTMLElement,
    home: (status?: string) => void,
    initial: PersonalStep,
    back: () => void,
): void {
    const grid = drawPage(container, initial.action, back);
    const note = el('input', { attrs: { type: 'text', maxlength: String(MAX_NOTE) } });
    note.value = initial.note;
    let when = initial.when;
    const choices = el('div', { className: 'matrix-grid when-choices' });
    const drawChoices = () => {
        drawEntries(
            choices,
            WHEN_CHOICES.map((choice) =>
                button(
                    choice,
                    () => {
                        when = choice;
                        drawChoices();
                    },
                    { attrs: { 'aria-pressed': String(choice === when) } },
                ),
            ),
            'aria-pressed',
        );
    };
    drawChoices();
    // Nothing is saved yet: the line says where the step will be kept.
    const status = statusLine(KEPT_ON_DEVICE_TEXT);
    grid.before(
        el('p', { text: optionOf(initial.action)?.help ?? '' }),
        labelled('Optional note', note, 'matrix-field'),
        el('h2', { text: 'When' }),
        choices,
        status,
    );
    grid.append(
        card('Keep this step', undefined, () => {
            if (!writeJson(PERSONAL_STEP_KEY, { action: initial.action, note: note.value.trim(), when })) {
                announce(status, STEP_NOT_KEPT_TEXT);
                return;
            }
            showPersonalStep(container, home);
        }),
    );
}
