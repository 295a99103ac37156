// The page's modules import each other without cycles: a cycle makes the load order decide
// which bindings are still uninitialised, and it hides which module depends on which.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const pageDir = path.join(root, "ui", "js");

/**
 * @param {string} dir
 * @returns {string[]} every .js file below the folder
 */
function jsFiles(dir) {
    return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) return jsFiles(full);
        return entry.name.endsWith(".js") ? [full] : [];
    });
}

/**
 * The modules each module loads at run time: static imports, re-exports and dynamic imports
 * of a literal. Type imports in JSDoc comments load nothing and are not counted.
 * @param {string[]} files
 * @returns {Map<string, string[]>} file to the files it imports, both relative to the root
 */
function importGraph(files) {
    /** @type {Map<string, string[]>} */
    const graph = new Map();
    for (const file of files) {
        const { importedFiles } = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
        const targets = importedFiles
            .map((f) => f.fileName)
            .filter((name) => name.startsWith("."))
            .map((name) => path.relative(root, path.resolve(path.dirname(file), name)));
        graph.set(path.relative(root, file), targets);
    }
    return graph;
}

/**
 * @param {Map<string, string[]>} graph
 * @returns {string[][]} one cycle per back edge met in a depth-first walk, each as the path
 *   that leads from a module back to itself
 */
function findCycles(graph) {
    /** @type {string[][]} */
    const cycles = [];
    /** @type {Set<string>} */
    const done = new Set();
    /** @type {string[]} */
    const stack = [];

    /** @param {string} node */
    const visit = (node) => {
        const at = stack.indexOf(node);
        if (at >= 0) {
            cycles.push([...stack.slice(at), node]);
            return;
        }
        if (done.has(node)) return;
        stack.push(node);
        for (const next of graph.get(node) ?? []) visit(next);
        stack.pop();
        done.add(node);
    };
    for (const node of [...graph.keys()].sort()) visit(node);
    return cycles;
}

describe("cycle finder", () => {
    /** @type {[string, Record<string, string[]>, string[][]][]} */
    const cases = [
        ["a chain", { a: ["b"], b: ["c"], c: [] }, []],
        ["a diamond", { a: ["b", "c"], b: ["d"], c: ["d"], d: [] }, []],
        ["a module importing itself", { a: ["a"] }, [["a", "a"]]],
        ["two modules importing each other", { a: ["b"], b: ["a"] }, [["a", "b", "a"]]],
        [
            "a loop of three behind a chain",
            { x: ["a"], a: ["b"], b: ["c"], c: ["a"] },
            [["a", "b", "c", "a"]],
        ],
    ];
    for (const [name, graph, want] of cases) {
        test(name, () => {
            assert.deepEqual(findCycles(new Map(Object.entries(graph))), want);
        });
    }
});

describe("the page's import graph", () => {
    const graph = importGraph(jsFiles(pageDir));

    test("holds every module of the page, starting at main.js", () => {
        assert.ok(graph.has(path.join("ui", "js", "main.js")));
        assert.ok(graph.size > 20, `only ${graph.size} modules found`);
    });

    test("every relative import names a file that exists", () => {
        const missing = [...graph].flatMap(([from, targets]) =>
            targets.filter((t) => !existsSync(path.join(root, t))).map((t) => `${from} -> ${t}`),
        );
        assert.deepEqual(missing, []);
    });

    test("has no cycles", () => {
        const cycles = findCycles(graph).map((cycle) => cycle.join(" -> "));
        assert.deepEqual(cycles, []);
    });
});
