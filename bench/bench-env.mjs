// What the page benchmarks need from the fixtures' environment.

/**
 * Ends the process with a hint when a variable the fixtures' env.sh sets is missing.
 * @param {string[]} names
 */
export function requireFixtureEnv(names) {
    for (const name of names) {
        if (process.env[name]) continue;
        console.error(`${name} is not set: source the fixtures' env.sh`);
        process.exit(2);
    }
}
