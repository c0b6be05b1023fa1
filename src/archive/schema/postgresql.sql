-- The archive's tables in PostgreSQL. Each "-- version N" section is one migration, applied once,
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
    id BIGSERIAL PRIMARY KEY,
    site TEXT NOT NULL,
    name TEXT NOT NULL,
    UNIQUE (site, name)
);
CREATE TABLE periods (
    meter_id BIGINT NOT NULL REFERENCES meters (id),
    weighting CHAR(1) NOT NULL CHECK (weighting IN ('A', 'C')),
    start_ms BIGINT NOT NULL,
    end_ms BIGINT NOT NULL,
    period_s INTEGER NOT NULL,
    readings BIGINT NOT NULL,
    duration_ms BIGINT NOT NULL,
    energy DOUBLE PRECISION NOT NULL,
    leq DOUBLE PRECISION NOT NULL,
    lmin DOUBLE PRECISION NOT NULL,
    lmax DOUBLE PRECISION NOT NULL,
    l10 DOUBLE PRECISION NOT NULL,
    l50 DOUBLE PRECISION NOT NULL,
    l90 DOUBLE PRECISION NOT NULL,
    histogram TEXT NOT NULL,
    content TEXT NOT NULL,
    stored_ms BIGINT NOT NULL,
    UNIQUE (meter_id, weighting, start_ms, content)
);
CREATE INDEX periods_by_time ON periods (meter_id, start_ms);
CREATE TABLE readings (
    meter_id BIGINT NOT NULL REFERENCES meters (id),
    time_ms BIGINT NOT NULL,
    level INTEGER NOT NULL,
    weighting CHAR(1) NOT NULL CHECK (weighting IN ('A', 'C')),
    range_index INTEGER NOT NULL,
    fast SMALLINT NOT NULL,
    max_hold SMALLINT NOT NULL,
    stored_ms BIGINT NOT NULL,
    PRIMARY KEY (meter_id, time_ms)
);
CREATE INDEX readings_by_age ON readings (time_ms);
