-- The archive's tables in SQLite. Each "-- version N" section is one migration, applied once,
-- in order, in one transaction; the database remembers the last one applied in
-- schema_version. Never edit a section that has been released: add the next one.
--
-- Times are UTC milliseconds since 1970-01-01; levels of readings are tenths of dB.
-- A period is one aggregate message (one period and weighting of one meter). Its sums
-- (readings, duration_ms, energy = sum T 10^(L/10) with T in seconds, histogram) combine with
-- any other period's; leq..l90 are the figures the monitor published, kept for readers that
-- want one period as it was. histogram: "tenths:ms" pairs, ascending, separated by spaces.
-- content: a digest of the sums, so that the same message delivered twice is stored once while
-- a period a restarted monitor published in two parts (different readings) keeps both parts.

-- version 1
CREATE TABLE meters (
    id INTEGER PRIMARY KEY,
    site TEXT NOT NULL,
    name TEXT NOT NULL,
    UNIQUE (site, name)
);
CREATE TABLE periods (
    meter_id INTEGER NOT NULL REFERENCES meters (id),
    weighting TEXT NOT NULL CHECK (weighting IN ('A', 'C')),
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    period_s INTEGER NOT NULL,
    readings INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    energy REAL NOT NULL,
    leq REAL NOT NULL,
    lmin REAL NOT NULL,
    lmax REAL NOT NULL,
    l10 REAL NOT NULL,
    l50 REAL NOT NULL,
    l90 REAL NOT NULL,
    histogram TEXT NOT NULL,
    content TEXT NOT NULL,
    stored_ms INTEGER NOT NULL,
    UNIQUE (meter_id, weighting, start_ms, content)
);
CREATE INDEX periods_by_time ON periods (meter_id, start_ms);
CREATE TABLE readings (
    meter_id INTEGER NOT NULL REFERENCES meters (id),
    time_ms INTEGER NOT NULL,
    level INTEGER NOT NULL,
    weighting TEXT NOT NULL CHECK (weighting IN ('A', 'C')),
    range_index INTEGER NOT NULL,
    fast INTEGER NOT NULL,
    max_hold INTEGER NOT NULL,
    stored_ms INTEGER NOT NULL,
    PRIMARY KEY (meter_id, time_ms)
);
CREATE INDEX readings_by_age ON readings (time_ms);
