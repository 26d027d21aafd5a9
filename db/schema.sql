-- Land-lease database of the demo: settlements, tenants (natural persons and legal
-- entities), land plots with their use types, lease contracts, yearly accruals and the
-- payments against them, the report rows and sums kept from them (the tk_ tables, filled
-- and kept in step by kept.sql), and the four relations the demo reads.
--
-- Run by db/create-db after CREATE DATABASE (default character set WIN1251, collation
-- PXW_CYRL, so names sort in Russian order).

-- Settlements (the lessors). Rows keep the order they were entered in, which is the order
-- the demo lists them.
CREATE TABLE tz_willages (
  id_willage  INTEGER NOT NULL PRIMARY KEY,
  w_name      VARCHAR(60) NOT NULL,
  w_rate      NUMERIC(9,4) NOT NULL   -- base rent, roubles per square metre and year
);

-- Villages and towns of a settlement, for addresses.
CREATE TABLE tz_localities (
  id_locality INTEGER NOT NULL PRIMARY KEY,
  id_willage  INTEGER NOT NULL REFERENCES tz_willages,
  l_name      VARCHAR(60) NOT NULL
);

-- Permitted land use and its correction coefficient of the base rent.
CREATE TABLE tz_use_types (
  id_use_type INTEGER NOT NULL PRIMARY KEY,
  ut_name     VARCHAR(100) NOT NULL,
  ut_kkorr    NUMERIC(9,6) NOT NULL,
  ut_for_org  SMALLINT DEFAULT 0 NOT NULL  -- 1: usually leased by legal entities
);

CREATE TABLE t_persons (
  id_person   INTEGER NOT NULL PRIMARY KEY,
  p_is_org    SMALLINT NOT NULL CHECK (p_is_org IN (0, 1)),
  p_name      VARCHAR(150) NOT NULL,
  p_adress    VARCHAR(200),
  p_inn       VARCHAR(12)
);

CREATE TABLE t_lands (
  id_land     INTEGER NOT NULL PRIMARY KEY,
  id_willage  INTEGER NOT NULL REFERENCES tz_willages,
  id_use_type INTEGER NOT NULL REFERENCES tz_use_types,
  a_cadastre  VARCHAR(30),
  a_adress    VARCHAR(200) NOT NULL,
  a_size      INTEGER NOT NULL            -- square metres
);

-- A contract leases one or more plots of one settlement to one tenant.
CREATE TABLE t_contracts (
  id_contract INTEGER NOT NULL PRIMARY KEY,
  id_person   INTEGER NOT NULL REFERENCES t_persons,
  id_willage  INTEGER NOT NULL REFERENCES tz_willages,
  c_number    VARCHAR(20) NOT NULL,
  c_odate     DATE NOT NULL,              -- opened
  c_cdate     DATE                        -- ends
);

CREATE TABLE t_contract_lands (
  id_contract INTEGER NOT NULL REFERENCES t_contracts,
  id_land     INTEGER NOT NULL REFERENCES t_lands,
  PRIMARY KEY (id_contract, id_land)
);

-- The rent of one plot under one contract for one year.
CREATE TABLE t_accruals (
  id_accrual  INTEGER NOT NULL PRIMARY KEY,
  id_contract INTEGER NOT NULL REFERENCES t_contracts,
  id_land     INTEGER NOT NULL REFERENCES t_lands,
  rs_year     SMALLINT NOT NULL,
  ac_sum      NUMERIC(15,2) NOT NULL
);

CREATE TABLE t_payments (
  id_payment  INTEGER NOT NULL PRIMARY KEY,
  id_accrual  INTEGER NOT NULL REFERENCES t_accruals,
  pay_date    DATE NOT NULL,
  pay_sum     NUMERIC(15,2) NOT NULL
);

-- Accruals with what was paid against each.
CREATE VIEW vt_accruals_paid (id_accrual, id_contract, id_land, rs_year, ac_sum, paid) AS
SELECT a.id_accrual, a.id_contract, a.id_land, a.rs_year, a.ac_sum,
       COALESCE((SELECT SUM(p.pay_sum) FROM t_payments p WHERE p.id_accrual = a.id_accrual), 0)
FROM t_accruals a;

-- The rows of the tenants report, kept so that the report reads them in order instead of
-- summing every accrual at each query: per contract and year a tenant's row (grid 0, no
-- id_accrual) with the year's rent (tadd) and payments (tsub), and one row per accrual of
-- a leased plot (grid 1). sort_name carries the tenant's name into every row and r_line
-- numbers a contract's rows, so that one short index holds the report's order, led by the
-- year that every report reads one of (the index then walks only that year's rows);
-- id_use_type places a plot row in the totals. kept.sql fills the rows and keeps them in
-- step with the t_ tables.
CREATE TABLE tk_persons_lands (
  id_contract INTEGER NOT NULL,
  r_line      INTEGER NOT NULL,
  id_accrual  INTEGER,
  grid        INTEGER NOT NULL,
  p_name      VARCHAR(150),
  p_adress    VARCHAR(200),
  tadd        NUMERIC(18,2) NOT NULL,
  tsub        NUMERIC(18,2) NOT NULL,
  a_adress    VARCHAR(200),
  a_size      INTEGER,
  ut_name     VARCHAR(100),
  ut_kkorr    NUMERIC(9,6),
  rs_year     SMALLINT NOT NULL,
  c_odate     DATE NOT NULL,
  id_willage  INTEGER NOT NULL,
  p_is_org    SMALLINT NOT NULL,
  sort_name   VARCHAR(150) NOT NULL,
  id_use_type INTEGER
);
CREATE INDEX ix_tk_persons_lands_order ON tk_persons_lands (rs_year, sort_name, id_contract, r_line);
CREATE INDEX ix_tk_persons_lands_contract ON tk_persons_lands (id_contract);

-- Each contract's balance over all years, kept with its rows: payments less rent.
CREATE TABLE tk_contracts (
  id_contract INTEGER NOT NULL PRIMARY KEY,
  tbalance    NUMERIC(18,2) NOT NULL
);

-- Plots, area, rent and payments per use type, year, settlement and kind of tenant, kept
-- with the rows above.
CREATE TABLE tk_lands_totals (
  id_use_type INTEGER NOT NULL,
  rs_year     SMALLINT NOT NULL,
  id_willage  INTEGER NOT NULL,
  p_is_org    SMALLINT NOT NULL,
  zcount      BIGINT NOT NULL,
  ssize       BIGINT NOT NULL,
  tadd        NUMERIC(18,2) NOT NULL,
  tsub        NUMERIC(18,2) NOT NULL,
  PRIMARY KEY (id_use_type, rs_year, id_willage, p_is_org)
);

-- The tenants report: each tenant's row followed by the rows of the plots, in the report's
-- order, so the demo's statements need no ORDER BY.
CREATE VIEW vt_persons_lands (id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size,
                              ut_name, ut_kkorr, rs_year, c_odate, id_willage, p_is_org) AS
SELECT k.id_contract, k.grid, k.p_name, k.p_adress, k.tadd, k.tsub, k.a_adress, k.a_size,
       k.ut_name, k.ut_kkorr, k.rs_year, k.c_odate, k.id_willage, k.p_is_org
FROM tk_persons_lands k
ORDER BY k.sort_name, k.id_contract, k.r_line;

-- Totals by land use: plots, area, rent and payments per use type, year, settlement and
-- kind of tenant, so that the demo's filters on those columns select what they sum.
CREATE VIEW vt_lands_totals (ut_name, zcount, ssize, tadd, tsub, rs_year, id_willage, p_is_org) AS
SELECT u.ut_name, SUM(t.zcount), SUM(t.ssize), SUM(t.tadd), SUM(t.tsub),
       t.rs_year, t.id_willage, t.p_is_org
FROM tk_lands_totals t
JOIN tz_use_types u ON u.id_use_type = t.id_use_type
GROUP BY u.ut_name, t.rs_year, t.id_willage, t.p_is_org
ORDER BY 1, 7, 8, 6;

-- Contracts with their balance over all years: payments less rent (negative: a debt).
CREATE INDEX ix_contracts_opened ON t_contracts (c_odate, c_number);
CREATE VIEW vt_contracts (c_number, p_name, c_odate, c_cdate, tbalance, id_contract, id_willage, p_is_org) AS
SELECT c.c_number, p.p_name, c.c_odate, c.c_cdate, COALESCE(b.tbalance, CAST(0 AS NUMERIC(18,2))),
       c.id_contract, c.id_willage, p.p_is_org
FROM t_contracts c
JOIN t_persons p ON p.id_person = c.id_person
LEFT JOIN tk_contracts b ON b.id_contract = c.id_contract
ORDER BY c.c_odate, c.c_number;

GRANT SELECT ON tz_willages TO IS_USER;
GRANT SELECT ON vt_persons_lands TO IS_USER;
GRANT SELECT ON vt_lands_totals TO IS_USER;
GRANT SELECT ON vt_contracts TO IS_USER;
COMMIT;
