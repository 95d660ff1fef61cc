// Dates and times as the user's own locale writes them, never in one fixed format.

const DATE_AND_TIME: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };

/**
 * The user's languages, most preferred first; the runtime's default when the page knows none. A desktop without
 * a locale names one no date format knows ("c"), which is left out rather than refused.
 */
function userLocales(): string[] | undefined {
    const languages = typeof navigator === 'undefined' ? [] : navigator.languages;
    const known = languages.filter((language) => {
        try {
            return Intl.DateTimeFormat.supportedLocalesOf(language).length > 0;
        } catch {
            return false;
        }
    });
    return known.length > 0 ? known : undefined;
}

/** A moment as a date and a time of day in the user's locale. */
export function localDateTime(moment: Date): string {
    return new Intl.DateTimeFormat(userLocales(), DATE_AND_TIME).format(moment);
}
